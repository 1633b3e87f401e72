// What the three document exports are built on: the company's services, the
// records read ahead from the document's main query, the batches in which
// their child rows are read and the element writer. A claimed export (sales,
// product catalogue) adds what its claim needs: the records' queue rows, the
// recovery of earlier claims and the claimed run.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "data/queue.h"
#include "export/batch_writer.h"
#include "export/child_rows.h"
#include "export/element_table.h"
#include "export/export_queries.h"
#include "export/exports.h"
#include "export/stored_rows.h"

namespace vorta {

class DocumentExport : public Export {
 protected:
  // `records`: the document's main query, read kBatchRecords ahead; `kept`:
  // the columns a record read ahead keeps beyond those it writes;
  // `key_column`: the records' key, which their child rows name.
  DocumentExport(const ExportServices& services, const ExportQuery& records,
                 std::span<const int> kept, int key_column);

  ExportServices services_;
  std::unique_ptr<ReadAheadQuery> records_;
  RecordBatch batch_;
  ElementWriter elements_;
};

// What makes a document export a claimed one.
struct ClaimedParts {
  QueueKind queue;
  const DocumentKind& document;
  int switch_id;  // the company setting that turns the export on
  // The columns of the records' queue row: its Id and Accion.
  int queued_id;
  int queued_accion;
};

class ClaimedDocumentExport : public DocumentExport, private ClaimedRecordSource {
 public:
  void Recover() final;
  void Run(std::string_view store_code) final;

 protected:
  ClaimedDocumentExport(const ExportServices& services, const ExportQuery& records,
                        std::span<const int> kept, int key_column, const ClaimedParts& parts);

 private:
  bool AtEnd() const final { return records_->AtEnd(); }
  QueueRowKey CurrentRow() const final;
  void SkipRecord() final { records_->Next(); }

  int switch_id_;
  int queued_id_;
  int queued_accion_;
  ClaimedKind claimed_;
};

}  // namespace vorta
