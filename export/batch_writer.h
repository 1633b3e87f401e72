// The batch writer: the envelope common to every export document, the split
// of an export into batch files by the limit of its kind, the atomic and
// durable save of each file into the outbox folder and its activity-log line.
// It writes and logs files and nothing else: what happens to the rows the
// files carry is the caller's (export/exports.h).
#pragma once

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
// (it holds "/", "\" or a NUL byte, so the file would leave the outbox).
// BatchWriter::Write checks it too; calling it before claiming keeps a bad
// setting from leaving rows claimed.
void CheckStoreCode(std::string_view store_code);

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

class BatchWriter {
 public:
  // REQUIRES: the arguments outlive the writer. `outbox_dir` must exist.
  BatchWriter(FileSystem& fs, Clock& clock, ActivityLog& log, const DateTimePattern& stamp_pattern,
              std::string outbox_dir);
  ~BatchWriter();

  // Runs the batch loop of one export: writes every record of `source` into
  // files of `kind`, each synced, renamed into place and logged. Writes
  // nothing when `source` is at its end. The renames are durable only after
  // SyncOutbox.
  void Write(const DocumentKind& kind, std::string_view store_code, RecordSource& source);

  // Makes the names of the files written so far survive a power cut.
  void SyncOutbox();

 private:
  struct State;
  FileSystem& fs_;
  Clock& clock_;
  ActivityLog& log_;
  const DateTimePattern& stamp_pattern_;
  std::string outbox_dir_;
  DateTime last_stamp_{-1};
};

}  // namespace vorta
