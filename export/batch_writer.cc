#include "export/batch_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "base/date_time.h"
#include "base/error.h"
#include "export/xml_writer.h"
#include "platform/file_system.h"

namespace vorta {
namespace {

constexpr std::string_view kRootName = "QOLT_XML_Envelope";
std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path.append(name);
}

}  // namespace

void CheckStoreCode(std::string_view store_code) {
  if (store_code.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos) return;
  throw Error("store code (setting 169) \"" + std::string(store_code) +
              "\": a file name cannot hold a path separator");
}

// One export in progress: the document being written and its temporary
// file. Whatever leaves the batch loop early (a failed record, query or save)
// closes and removes the temporary file, so no half-written file remains.
struct BatchWriter::State {
  State(BatchWriter& batch_writer, const DocumentKind& document_kind, std::string_view store)
      : writer(batch_writer), kind(document_kind), store_code(store) {}
  ~State() {
    xml.Abandon();
    if (file == nullptr) return;
    file.reset();
    try {
      writer.fs_.Remove(temp_path);
    } catch (const Error&) {
      // The failure that brought us here is the one to report.
    }
  }

  // Starts a document in a new temporary file: the declaration, the root and
  // Datos, then the leading block when `leading` is given. Returns the root.
  XmlDocument::Element Begin(RecordSource* leading) {
    try {
      file = writer.fs_.CreateTempFile(writer.outbox_dir_, &temp_path);
    } catch (const Error& e) {
      throw Error("outbox folder " + std::string(e.what()));
    }
    const XmlDocument::Element root = xml.Begin(*file, kRootName);
    const XmlDocument::Element datos = xml.AddElement(root, "Datos");
    xml.AddTextElement(datos, "S", store_code);
    xml.AddTextElement(datos, "T", kind.type_text);
    if (leading != nullptr) leading->WriteLeadingBlock(xml, root);
    return root;
  }

  // Completes the document, makes its data durable and renames it into place
  // under a name no other file has. Returns the file name.
  std::string Save() {
    xml.Finish();
    file->Sync();
    file->Close();
    std::string name;
    do {
      name = FileName();
    } while (!writer.fs_.RenameNoReplace(temp_path, JoinPath(writer.outbox_dir_, name)));
    file.reset();
    return name;
  }

  // Store code, infix, file stamp, ".xml". The stamp is now, but always past
  // the last one taken: two saves within a millisecond are normal.
  std::string FileName() {
    const int64_t now = ToMilliseconds(writer.clock_.Now());
    const int64_t stamp = std::max(now, ToMilliseconds(writer.last_stamp_) + 1);
    writer.last_stamp_ = FromMilliseconds(stamp);
    std::string name(store_code);
    name.append(kind.file_infix);
    writer.stamp_pattern_.AppendTo(writer.last_stamp_, &name);
    return name.append(".xml");
  }

  BatchWriter& writer;
  const DocumentKind& kind;
  std::string_view store_code;
  XmlWriter xml;
  std::unique_ptr<WritableFile> file;  // null unless a temporary file is open or unpublished
  std::string temp_path;
};

BatchWriter::BatchWriter(FileSystem& fs, Clock& clock, ActivityLog& log,
                         const DateTimePattern& stamp_pattern, std::string outbox_dir)
    : fs_(fs),
      clock_(clock),
      log_(log),
      stamp_pattern_(stamp_pattern),
      outbox_dir_(std::move(outbox_dir)) {}

BatchWriter::~BatchWriter() = default;

void BatchWriter::Write(const DocumentKind& kind, std::string_view store_code,
                        RecordSource& source) {
  if (source.AtEnd()) return;
  CheckStoreCode(store_code);
  try {
    fs_.CheckFolder(outbox_dir_);
  } catch (const Error& e) {
    throw Error("outbox folder " + std::string(e.what()));
  }
  State state(*this, kind, store_code);
  RecordSource* leading = &source;  // the first document only
  do {
    const XmlDocument::Element root = state.Begin(leading);
    leading = nullptr;
    const XmlDocument::Element collection = state.xml.AddElement(root, kind.collection);
    // The leading block does not count; the limit is tested after a whole record.
    int counter = 0;
    do {
      counter += source.WriteRecord(state.xml, collection) + 1;
    } while (counter <= kind.batch_limit && !source.AtEnd());
    const std::string name = state.Save();
    log_.Append(" -- Archivo " + name + "Creado.");
  } while (!source.AtEnd());
}

void BatchWriter::SyncOutbox() { fs_.SyncFolder(outbox_dir_); }

}  // namespace vorta
