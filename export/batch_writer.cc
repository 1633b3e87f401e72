#include "export/batch_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/date_time.h"
#include "base/error.h"
#include "base/utf8.h"
#include "data/outbox_file.h"
#include "export/xml_writer.h"
#include "platform/crash_point.h"
#include "platform/file_system.h"
#include "platform/stop_signal.h"

namespace vorta {
namespace {

constexpr std::string_view kRootName = "QOLT_XML_Envelope";

Error OutboxError(const Error& e) { return Error("outbox folder " + std::string(e.what())); }

}  // namespace

void PassOver(RecordSource& source, RowCounts& rows) {
  while (!rows.empty() && !source.AtEnd()) {
    const std::optional<QueueRowKey> row = source.CurrentRow();
    if (!row) return;  // a record of no queue row is never passed over
    const auto it = rows.find(*row);
    if (it == rows.end()) return;
    if (--it->second == 0) rows.erase(it);
    source.SkipRecord();
  }
}

void SyncWrittenFile(WrittenFile& written) {
  written.file->Sync();
  CrashPoint("temp_synced");
  written.file->Close();
  written.file.reset();
}

namespace {

// The file of a document being written, counting the bytes it is given.
class CountedFile final : public WritableFile {
 public:
  explicit CountedFile(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {}
  void Append(std::string_view data) override {
    file_->Append(data);
    bytes_ += data.size();
  }
  void StartWriteBack() override { file_->StartWriteBack(); }
  void Sync() override { file_->Sync(); }
  void Close() override { file_->Close(); }

  uint64_t bytes() const { return bytes_; }
  std::unique_ptr<WritableFile> Release() { return std::move(file_); }

 private:
  std::unique_ptr<WritableFile> file_;
  uint64_t bytes_ = 0;
};

}  // namespace

// One document being written into its temporary file. Whatever leaves the
// writing early (a failed record, query or sync, a stop) closes and removes
// the temporary file, so no half-written file remains; a file handed over
// (Release) is the caller's.
class BatchWriter::TempDocument {
 public:
  explicit TempDocument(BatchWriter& writer) : writer_(writer) {}
  ~TempDocument() {
    xml.Abandon();
    if (temp_path_.empty()) return;
    file_.reset();
    RemoveQuietly(writer_.fs_, temp_path_);
  }

  // Starts the document in a new temporary file: the declaration, the root
  // and Datos, then the leading block when `leading` is given. Returns the root.
  XmlDocument::Element Begin(const ExportKindInfo& kind, std::string_view store_code,
                             RecordSource* leading) {
    try {
      file_ = std::make_unique<CountedFile>(
          writer_.fs_.CreateTempFile(writer_.outbox_dir_, &temp_path_));
    } catch (const Error& e) {
      throw OutboxError(e);
    }
    const XmlDocument::Element root = xml.Begin(*file_, kRootName);
    const XmlDocument::Element datos = xml.AddElement(root, "Datos");
    xml.AddTextElement(datos, "S", store_code);
    xml.AddTextElement(datos, "T", kind.type_text);
    if (leading != nullptr) leading->WriteLeadingBlock(xml, root);
    return root;
  }

  // Completes the document and starts writing its data to the disk; the
  // temporary file, still open, is then the caller's (`written`).
  void Release(WrittenFile* written) {
    xml.Finish();
    file_->StartWriteBack();
    written->bytes = file_->bytes();
    written->file = file_->Release();
    file_.reset();
    written->temp_path = std::exchange(temp_path_, std::string());
  }

  XmlWriter xml;

 private:
  BatchWriter& writer_;
  std::unique_ptr<CountedFile> file_;  // open while the document is written
  std::string temp_path_;              // empty unless this object's temporary file exists
};

BatchWriter::BatchWriter(FileSystem& fs, Clock& clock, ActivityLog& log,
                         const DateTimePattern& stamp_pattern, std::string outbox_dir,
                         std::vector<PublishedFiles*> published)
    : fs_(fs),
      clock_(clock),
      log_(log),
      stamp_pattern_(stamp_pattern),
      outbox_dir_(std::move(outbox_dir)),
      published_(std::move(published)) {}

BatchWriter::~BatchWriter() = default;

WrittenFile BatchWriter::WriteFile(const ExportKindInfo& kind, std::string_view store_code,
                                   RecordSource& source, bool first, RowCounts* pass_over) {
  if (first) {
    // Only what makes a file name: the log's limit is refused before a claim
    // (CheckNamesFit), and a recovered claim's files, named with the code
    // its journal records, are written whatever today's limit (their
    // evidence is the outbox; a line cut inside the name proves nothing).
    CheckFileNames(store_code);
    try {
      fs_.CheckFolder(outbox_dir_);
    } catch (const Error& e) {
      throw OutboxError(e);
    }
  }
  TempDocument document(*this);
  WrittenFile written;
  const XmlDocument::Element root = document.Begin(kind, store_code, first ? &source : nullptr);
  const XmlDocument::Element collection = document.xml.AddElement(root, kind.collection);
  // The leading block does not count; the limit is tested after a whole record.
  int counter = 0;
  do {
    StopIfRequested();
    if (const std::optional<QueueRowKey> row = source.CurrentRow()) ++written.rows[*row];
    ++written.records;
    counter += source.WriteRecord(document.xml, collection) + 1;
    if (pass_over != nullptr) PassOver(source, *pass_over);
  } while (counter <= kind.batch_limit && !source.AtEnd());
  document.Release(&written);
  return written;
}

std::string BatchWriter::NextFreeName(const ExportKindInfo& kind, std::string_view store_code) {
  // A name that exists now is skipped before a journal records it, so a
  // recorded name found in the outbox is this file's.
  std::string name;
  do {
    name = FileName(kind, store_code);
  } while (fs_.Exists(JoinPath(outbox_dir_, name)));
  return name;
}

// The stamp is now, but always past the last one taken: two saves within a
// millisecond are normal.
std::string BatchWriter::FileName(const ExportKindInfo& kind, std::string_view store_code) {
  const int64_t now = ToMilliseconds(clock_.Now());
  const int64_t stamp = std::max(now, ToMilliseconds(last_stamp_) + 1);
  last_stamp_ = FromMilliseconds(stamp);
  std::string stamp_text;
  stamp_pattern_.AppendTo(last_stamp_, &stamp_text);
  return OutboxFileName(store_code, kind.kind, stamp_text);
}

void BatchWriter::CheckOutbox() {
  try {
    fs_.CheckFolder(outbox_dir_);
    std::string probe;
    fs_.CreateTempFile(outbox_dir_, &probe)->Close();
    fs_.Remove(probe);
  } catch (const Error& e) {
    throw OutboxError(e);
  }
}

std::string BatchWriter::CheckFileNames(std::string_view store_code) {
  CheckStoreCode(store_code);
  const std::string longest = LongestOutboxFileName(store_code);
  try {
    fs_.CheckFileName(longest);
  } catch (const Error& e) {
    throw Error("store code (setting 169) \"" + std::string(store_code) +
                "\" cannot start a file name: " + e.what());
  }
  return longest;
}

void BatchWriter::CheckNamesFit(std::string_view store_code) {
  const std::string longest = CheckFileNames(store_code);
  // A line cut inside the name would be the same for files a few seconds
  // apart: no log row could tell which file it was written for.
  const size_t kept = log_.LongestWholeFileName();
  const size_t name_units = Utf16Units(longest);
  if (name_units > kept) {
    const size_t others = name_units - Utf16Units(store_code);
    throw Error("store code (setting 169) \"" + DisplayText(store_code) +
                "\": " + std::to_string(Utf16Units(store_code)) +
                " characters, too long for the log (a line holds 255 characters, and would be "
                "cut inside the file name): at most " +
                std::to_string(kept > others ? kept - others : 0) + " characters");
  }
}

void BatchWriter::Published(const ExportKindInfo& kind, std::string name) {
  for (PublishedFiles* listener : published_) listener->Published(kind, name);
  published_files_.push_back({kind.kind, std::move(name)});
}

void BatchWriter::IssueAfter(DateTime stamp) {
  if (ToMilliseconds(stamp) > ToMilliseconds(last_stamp_)) last_stamp_ = stamp;
}

std::optional<DateTime> BatchWriter::latest_stamp() const {
  if (last_stamp_.days < 0) return std::nullopt;
  return last_stamp_;
}

}  // namespace vorta
