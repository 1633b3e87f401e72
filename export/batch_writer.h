// The batch writer: the envelope common to every export document, the split
// of an export into batch files by the limit of its kind, the atomic and
// durable save of each file into the outbox folder and its activity-log line.
// It writes and logs files and nothing else: what happens to the rows the
// files carry is the caller's (export/exports.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/date_time_format.h"
#include "data/activity_log.h"
#include "export/xml_document.h"
#include "platform/clock.h"

namespace vorta {

class FileSystem;

struct DocumentKind {
  std::string_view type_text;   // Datos/T
  std::string_view file_infix;  // between store code and file stamp
  std::string_view collection;  // element holding the records
  int batch_limit;
};

inline constexpr DocumentKind kSalesDocument{"Saldo", "_QOLT_Saldos_", "Saldos", 200};
inline constexpr DocumentKind kProductDocument{"Producto", "_QOLT_Productos_", "Productos", 200};
inline constexpr DocumentKind kStockDocument{"Existencia", "_QOLT_Existencias_", "Existencias",
                                             600};

// Throws Error naming setting 169 when `store_code` cannot start a file name
// (it holds "/", "\" or a NUL byte, so the file would leave the outbox; on
// Windows also a character or device name Windows refuses: see
// FileNamePrefixProblem). BatchWriter::CheckStoreCode adds the longest name
// this code makes.
void CheckStoreCode(std::string_view store_code);

// The local time the stamp of the file name `name` spells; none for a name
// of another form.
std::optional<DateTime> StampOfFileName(std::string_view name);

// The records of one export, as its document builder supplies them. The
// source owns its cursor (the export's main query): the batch writer only
// asks whether a record remains and has the next one written.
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
};

// What the caller learns of each file as it is published: a claimed export
// records in its journal the rows a file carries before the file appears.
class PublishEvents {
 public:
  virtual ~PublishEvents() = default;
  // The file's data is synced in `temp_path`; next it is renamed to `name`
  // in the outbox and logged with the Desc `log_line`. Called again, with the
  // same temporary file, when the name turns out to be taken. What it records
  // must be durable when it returns; the temporary file is then the
  // journal's to settle and is no longer removed on a failure.
  virtual void BeforeRename(const std::string& temp_path, const std::string& name,
                            const std::string& log_line) = 0;
  // After BeforeRename failed: whether what it recorded was undone, so that
  // the temporary file is again the writer's to remove.
  virtual bool RecordUndone() = 0;
  // The rename failed: the file is published (its name is in the outbox
  // after all) or not. What it records must be durable when it returns;
  // the temporary file is then the writer's to remove.
  virtual void RenameFailed(bool published) = 0;
  // The file's log row is written.
  virtual void Logged() = 0;
};

// Who is told of every file once it is published: in the outbox, its name
// durable, its log row written and its journal told.
class PublishedFiles {
 public:
  virtual ~PublishedFiles() = default;
  // `name`, a file of `kind`, is in the outbox. Must not throw: the file is
  // published whatever the listener does with it.
  virtual void Published(const DocumentKind& kind, const std::string& name) noexcept = 0;
};

class BatchWriter {
 public:
  // REQUIRES: the arguments outlive the writer. `outbox_dir` must exist.
  // `published`, when given, is told of every file published.
  BatchWriter(FileSystem& fs, Clock& clock, ActivityLog& log, const DateTimePattern& stamp_pattern,
              std::string outbox_dir, PublishedFiles* published = nullptr);
  ~BatchWriter();

  // Runs the batch loop of one export: writes every record of `source` into
  // files of `kind`, each synced, renamed into place, its name made durable
  // (a folder sync) and logged, telling `events` when given. Writes nothing
  // when `source` is at its end. Refuses a store code that cannot start a
  // file name, but not one over the log's limit: a new export calls
  // CheckStoreCode before its claim. Stops at the next record, removing the
  // temporary file, when a stop is requested.
  void Write(const DocumentKind& kind, std::string_view store_code, RecordSource& source,
             PublishEvents* events = nullptr);

  // What an export will need, checked before it claims rows: the outbox
  // folder exists and accepts a file. Throws Error naming the folder.
  void CheckOutbox();
  // CheckStoreCode, then: every file name the store code starts is a valid
  // name on this platform (its length included), and its log line holds the
  // whole name in any month, so that a log row names one file. Throws Error
  // naming setting 169.
  void CheckStoreCode(std::string_view store_code);

  // Every name issued from now on carries a stamp later than `stamp`: the
  // latest an earlier run issued, which the clock may not have reached
  // (set back, or daylight saving time ended).
  void IssueAfter(DateTime stamp);
  // The latest stamp issued (or given to IssueAfter); none before the first.
  std::optional<DateTime> latest_stamp() const;

 private:
  struct State;
  // CheckStoreCode without the log's limit; returns the longest name.
  std::string CheckFileNames(std::string_view store_code);

  FileSystem& fs_;
  Clock& clock_;
  ActivityLog& log_;
  const DateTimePattern& stamp_pattern_;
  std::string outbox_dir_;
  PublishedFiles* published_;
  DateTime last_stamp_{-1};
};

}  // namespace vorta
