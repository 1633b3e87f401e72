// The batch writer: the envelope common to every export document, the split
// of an export into batch files by the limit of its kind, the atomic and
// durable save of each file into the outbox folder, its activity-log line, and
// the delete of the claimed rows after the export's last file.
#pragma once

#include <string>
#include <string_view>

#include "base/date_time_format.h"
#include "data/activity_log.h"
#include "data/queue.h"
#include "db/db.h"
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
// BatchWriter::Run checks it too; calling it before claiming keeps a bad
// setting from leaving rows claimed.
void CheckStoreCode(std::string_view store_code);

// What an export supplies to the batch loop.
class DocumentBuilder {
 public:
  virtual ~DocumentBuilder() = default;
  // Writes the kind's leading block under `root`; called for the first
  // document of an export only. The default writes none.
  virtual void WriteLeadingBlock(XmlDocument& /*doc*/, XmlDocument::Element /*root*/) {}
  // Writes one record for the main query's current row under `collection`
  // without moving the main query. Returns the number of lines it wrote.
  virtual int WriteRecord(XmlDocument& doc, XmlDocument::Element collection) = 0;
};

class BatchWriter {
 public:
  // REQUIRES: the arguments outlive the writer. `outbox_dir` must exist.
  BatchWriter(FileSystem& fs, Clock& clock, ActivityLog& log, const DateTimePattern& stamp_pattern,
              std::string outbox_dir);
  ~BatchWriter();

  // Runs the batch loop of one export over the open `main` query. Writes
  // nothing when `main` is at its end. With `claim`, deletes the claimed
  // rows once, after the last file is durable and logged.
  void Run(const DocumentKind& kind, std::string_view store_code, Query& main,
           DocumentBuilder& builder, const ClaimedRows* claim);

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
