#include "export/document_export.h"

#include "export/recovery.h"

namespace vorta {

DocumentExport::DocumentExport(const ExportServices& services, const ExportQuery& records,
                               std::span<const int> kept, int key_column)
    : services_(services),
      records_(std::make_unique<ReadAheadQuery>(CreateExportQuery(services.company, records),
                                                records.columns, kept, kBatchRecords)),
      batch_(*records_, key_column),
      elements_(services.texts) {}

ClaimedDocumentExport::ClaimedDocumentExport(const ExportServices& services,
                                             const ExportQuery& records, std::span<const int> kept,
                                             int key_column, const ClaimedParts& parts)
    : DocumentExport(services, records, kept, key_column),
      switch_id_(parts.switch_id),
      queued_id_(parts.queued_id),
      queued_accion_(parts.queued_accion),
      claimed_{parts.queue, parts.document, *records_, *this} {}

void ClaimedDocumentExport::Recover() { RecoverClaims(services_, claimed_); }

void ClaimedDocumentExport::Run(std::string_view store_code) {
  if (!services_.settings.SwitchOn(switch_id_)) return;
  RunClaimedExport(services_, claimed_, store_code);
}

QueueRowKey ClaimedDocumentExport::CurrentRow() const {
  return QueuedRow(*records_, queued_id_, queued_accion_);
}

}  // namespace vorta
