#include "export/batch_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "base/date_time.h"
#include "base/error.h"
#include "base/utf8.h"
#include "data/queue.h"
#include "export/xml_writer.h"
#include "platform/crash_point.h"
#include "platform/file_system.h"
#include "platform/stop_signal.h"

namespace vorta {
namespace {

constexpr std::string_view kRootName = "QOLT_XML_Envelope";
// The longest file-name infix and the stamp with ".xml": what a store code is
// checked with.
constexpr std::string_view kLongestInfix = kStockDocument.file_infix;
constexpr std::string_view kStampAndSuffix = "00000000000000000.xml";
constexpr std::string_view kSuffix = ".xml";

Error OutboxError(const Error& e) { return Error("outbox folder " + std::string(e.what())); }

}  // namespace

void CheckStoreCode(std::string_view store_code) {
  const std::string problem = FileNamePrefixProblem(store_code);
  if (problem.empty()) return;
  throw Error("store code (setting 169) \"" + std::string(store_code) + "\": " + problem);
}

std::optional<DateTime> StampOfFileName(std::string_view name) {
  if (name.size() < kStampAndSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  const std::optional<ClaimStamp> stamp = ParseClaimStamp(
      name.substr(name.size() - kStampAndSuffix.size(), kStampAndSuffix.size() - kSuffix.size()));
  return stamp ? stamp->time : std::nullopt;
}

// One export in progress: the document being written and its temporary
// file. Whatever leaves the batch loop early (a failed record, query or save,
// a stop) closes and removes the temporary file, so no half-written file
// remains; a file a journal has recorded is left for the journal to settle.
struct BatchWriter::State {
  State(BatchWriter& batch_writer, const DocumentKind& document_kind, std::string_view store,
        PublishEvents* publish_events)
      : writer(batch_writer), kind(document_kind), store_code(store), events(publish_events) {}
  ~State() {
    xml.Abandon();
    if (temp_path.empty() || recorded) return;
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
      throw OutboxError(e);
    }
    recorded = false;
    const XmlDocument::Element root = xml.Begin(*file, kRootName);
    const XmlDocument::Element datos = xml.AddElement(root, "Datos");
    xml.AddTextElement(datos, "S", store_code);
    xml.AddTextElement(datos, "T", kind.type_text);
    if (leading != nullptr) leading->WriteLeadingBlock(xml, root);
    return root;
  }

  // Completes the document, makes its data durable, renames it into place
  // under a name no other file has, makes the name durable and logs it.
  void Publish() {
    xml.Finish();
    file->Sync();
    CrashPoint("temp_synced");
    file->Close();
    file.reset();
    std::string name;
    std::string line;
    do {
      // A name that exists now is skipped before a journal records it, so a
      // recorded name found in the outbox is this file's.
      do {
        name = FileName();
      } while (writer.fs_.Exists(JoinPath(writer.outbox_dir_, name)));
      line = writer.log_.Line(FileCreatedText(name));
      if (events != nullptr) {
        // From here the temporary file is the journal's, unless recording
        // fails and is undone: a file the journal names is its evidence.
        recorded = true;
        try {
          events->BeforeRename(temp_path, name, line);
        } catch (const Error&) {
          recorded = !events->RecordUndone();
          throw;
        }
      }
    } while (!Rename(JoinPath(writer.outbox_dir_, name)));
    temp_path.clear();
    CrashPoint("renamed");
    // A file's rows may be retired only once its name survives a power cut.
    writer.fs_.SyncFolder(writer.outbox_dir_);
    CrashPoint("folder_synced");
    writer.log_.AppendLine(line);
    CrashPoint("logged");
    if (events != nullptr) events->Logged();
    if (writer.published_ != nullptr) writer.published_->Published(kind, name);
  }

  // Renames the temporary file to `target` unless it exists. A rename that
  // fails is settled at once, so that recovery never has to tell it from a
  // crash after the rename: the file is published when its name appeared
  // after all (a link made, its unlink failed), otherwise not.
  bool Rename(const std::string& target) {
    try {
      return writer.fs_.RenameNoReplace(temp_path, target);
    } catch (const Error&) {
      if (events != nullptr) SettleFailedRename(target);
      throw;
    }
  }

  void SettleFailedRename(const std::string& target) {
    bool published = false;
    try {
      published = writer.fs_.Exists(target);
      events->RenameFailed(published);
      recorded = false;  // settled: the temporary file goes
    } catch (const Error&) {
      // The journal cannot say so: a file under the temporary name tells
      // recovery that this file was never renamed (it may have been removed
      // by another program, which is what made the rename fail).
      if (published) return;
      try {
        writer.fs_.CreateNewFile(temp_path);
      } catch (const Error&) {
        // The failure that brought us here is the one to report.
      }
    }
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
    return name.append(kSuffix);
  }

  BatchWriter& writer;
  const DocumentKind& kind;
  std::string_view store_code;
  PublishEvents* events;
  XmlWriter xml;
  std::unique_ptr<WritableFile> file;  // open while a document is written
  std::string temp_path;               // empty unless a temporary file exists
  bool recorded = false;               // the journal has the temporary file
};

BatchWriter::BatchWriter(FileSystem& fs, Clock& clock, ActivityLog& log,
                         const DateTimePattern& stamp_pattern, std::string outbox_dir,
                         PublishedFiles* published)
    : fs_(fs),
      clock_(clock),
      log_(log),
      stamp_pattern_(stamp_pattern),
      outbox_dir_(std::move(outbox_dir)),
      published_(published) {}

BatchWriter::~BatchWriter() = default;

void BatchWriter::Write(const DocumentKind& kind, std::string_view store_code, RecordSource& source,
                        PublishEvents* events) {
  if (source.AtEnd()) return;
  // Only what makes a file name: the log's limit is refused before a claim
  // (CheckStoreCode), and a recovered claim's files, named with the code its
  // journal records, are written whatever today's limit (their evidence is
  // the outbox; a line cut inside the name proves nothing).
  CheckFileNames(store_code);
  try {
    fs_.CheckFolder(outbox_dir_);
  } catch (const Error& e) {
    throw OutboxError(e);
  }
  State state(*this, kind, store_code, events);
  RecordSource* leading = &source;  // the first document only
  do {
    const XmlDocument::Element root = state.Begin(leading);
    leading = nullptr;
    const XmlDocument::Element collection = state.xml.AddElement(root, kind.collection);
    // The leading block does not count; the limit is tested after a whole record.
    int counter = 0;
    do {
      StopIfRequested();
      counter += source.WriteRecord(state.xml, collection) + 1;
    } while (counter <= kind.batch_limit && !source.AtEnd());
    state.Publish();
  } while (!source.AtEnd());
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
  vorta::CheckStoreCode(store_code);
  std::string longest(store_code);
  longest.append(kLongestInfix).append(kStampAndSuffix);
  try {
    fs_.CheckFileName(longest);
  } catch (const Error& e) {
    throw Error("store code (setting 169) \"" + std::string(store_code) +
                "\" cannot start a file name: " + e.what());
  }
  return longest;
}

void BatchWriter::CheckStoreCode(std::string_view store_code) {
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

void BatchWriter::IssueAfter(DateTime stamp) {
  if (ToMilliseconds(stamp) > ToMilliseconds(last_stamp_)) last_stamp_ = stamp;
}

std::optional<DateTime> BatchWriter::latest_stamp() const {
  if (last_stamp_.days < 0) return std::nullopt;
  return last_stamp_;
}

}  // namespace vorta
