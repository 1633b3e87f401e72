// The batch writer: the envelope common to every export document, the split
// of an export into batch files by the limit of its kind, each written into
// a temporary file of the outbox (synced by SyncWrittenFile), and the names
// the files take.
// It writes files and nothing else: publishing them (journaled, renamed into
// place, logged) and what happens to the rows they carry is the claimed
// export's (export/claimed_export.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/date_time_format.h"
#include "data/activity_log.h"
#include "data/export_kinds.h"
#include "data/queue.h"
#include "export/xml_document.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace vorta {

// The records of one export document, as the batch writer writes them. The
// document owns its cursor (its main query, read ahead): the batch writer
// asks whether a record remains, which queue row it is, and has it written
// or passed over.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // True when every record has been written (or there was none).
  virtual bool AtEnd() const = 0;
  // Writes the kind's leading block under `root`; called for the first
  // document of an export only. The default writes none.
  virtual void WriteLeadingBlock(XmlDocument& /*doc*/, XmlDocument::Element /*root*/) {}
  // REQUIRES: !AtEnd(). Writes the current record under `collection` and
  // moves to the next one. Returns the number of lines the record holds.
  virtual int WriteRecord(XmlDocument& doc, XmlDocument::Element collection) = 0;
  // REQUIRES: !AtEnd(). The queue row of the current record; none for the
  // records of a document read from no queue (stock).
  virtual std::optional<QueueRowKey> CurrentRow() const { return std::nullopt; }
  // REQUIRES: !AtEnd(). Moves to the next record without writing this one.
  virtual void SkipRecord() = 0;
};

// Passes over the records of `source` from the current one whose queue row
// `rows` counts, each as often as counted (taken off the count), up to the
// first it does not count.
void PassOver(RecordSource& source, RowCounts& rows);

// One document written into a temporary file of the outbox, not yet
// published: its data on its way to the disk (WritableFile::StartWriteBack),
// durable once synced (SyncWrittenFile).
struct WrittenFile {
  std::string temp_path;
  RowCounts rows;       // the queue rows of its records
  int64_t records = 0;  // the records it holds
  uint64_t bytes = 0;   // its size
  // Open until its data is synced; closed without writing anything more
  // when dropped.
  std::unique_ptr<WritableFile> file;
};

// Makes the data of `written` durable and closes its file. Throws Error
// naming the file; the temporary file stays, the caller's.
void SyncWrittenFile(WrittenFile& written);

// A file published into the outbox: its kind and name.
struct PublishedFile {
  ExportKind kind;
  std::string name;
};

// Who is told of every file once it is published: in the outbox, its name
// durable, its log row written and its journal told.
class PublishedFiles {
 public:
  virtual ~PublishedFiles() = default;
  // `name`, a file of `kind`, is in the outbox. Must not throw: the file is
  // published whatever the listener does with it.
  virtual void Published(const ExportKindInfo& kind, const std::string& name) noexcept = 0;
};

class BatchWriter {
 public:
  // REQUIRES: the arguments outlive the writer. `outbox_dir` must exist.
  // Each of `published` is told, in this order, of every file published
  // into this outbox (export/claimed_export.h publishes them).
  BatchWriter(FileSystem& fs, Clock& clock, ActivityLog& log, const DateTimePattern& stamp_pattern,
              std::string outbox_dir, std::vector<PublishedFiles*> published = {});
  ~BatchWriter();

  // Writes the next file of an export of `kind`: the envelope, the leading
  // block when it is the export's `first` file, and the records of `source`
  // from the current one until a record passes the kind's limit or none
  // remains, each followed by the records `pass_over` counts (PassOver);
  // then finishes the document and starts writing its data to the disk
  // (SyncWrittenFile makes it durable). The first file refuses a
  // store code that cannot start a file name, but not one over the log's
  // limit: a new export calls CheckNamesFit before its claim. Stops before
  // the next record when a stop is requested. Whatever fails, the temporary
  // file is removed; once returned, it is the caller's.
  // REQUIRES: !source.AtEnd().
  WrittenFile WriteFile(const ExportKindInfo& kind, std::string_view store_code,
                        RecordSource& source, bool first, RowCounts* pass_over = nullptr);
  // A name for the next file of `kind`: store code, infix, a stamp later
  // than every one issued, ".xml"; no file of the outbox has it now.
  std::string NextFreeName(const ExportKindInfo& kind, std::string_view store_code);

  // The outbox folder and the file system of its files.
  FileSystem& outbox_fs() { return fs_; }
  const std::string& outbox() const { return outbox_dir_; }

  // `name`, a file of `kind`, is published (export/claimed_export.h): it is
  // kept for TakePublished and each listener is told. Does not throw but for
  // a lack of memory: the file is published whatever happens here.
  void Published(const ExportKindInfo& kind, std::string name);
  // The files published since the last call, in the order they were
  // published: what the caller of an export reads after it, so that nothing
  // below has to call up to tell it.
  std::vector<PublishedFile> TakePublished() { return std::exchange(published_files_, {}); }

  // What an export will need, checked before it claims rows: the outbox
  // folder exists and accepts a file. Throws Error naming the folder.
  void CheckOutbox();
  // What this writer adds to CheckStoreCode (data/outbox_file.h), which it
  // makes first: every file name the store code starts is a valid name on
  // its file system (its length included), and its log line holds the whole
  // name in any month, so that a log row names one file. Throws Error naming
  // setting 169.
  void CheckNamesFit(std::string_view store_code);

  // Every name issued from now on carries a stamp later than `stamp`: the
  // latest an earlier run issued, which the clock may not have reached
  // (set back, or daylight saving time ended).
  void IssueAfter(DateTime stamp);
  // The latest stamp issued (or given to IssueAfter); none before the first.
  std::optional<DateTime> latest_stamp() const;

 private:
  class TempDocument;
  // CheckNamesFit without the log's limit; returns the longest name.
  std::string CheckFileNames(std::string_view store_code);
  std::string FileName(const ExportKindInfo& kind, std::string_view store_code);

  FileSystem& fs_;
  Clock& clock_;
  ActivityLog& log_;
  const DateTimePattern& stamp_pattern_;
  std::string outbox_dir_;
  std::vector<PublishedFiles*> published_;
  std::vector<PublishedFile> published_files_;
  DateTime last_stamp_{-1};
};

}  // namespace vorta
