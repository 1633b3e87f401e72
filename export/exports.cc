#include "export/exports.h"

#include <string>

namespace vorta {

void RunClaimedExport(const ExportServices& services, QueueKind kind, const DocumentKind& document,
                      Query& read_back, RecordSource& records, std::string_view store_code) {
  const std::string stamp = services.queue.Claim(kind);
  services.queue.OpenClaimed(read_back, stamp);
  if (records.AtEnd()) return;
  services.batches.Write(document, store_code, records);
  // A row may go only once the file that carries it survives a power cut.
  services.batches.SyncOutbox();
  services.queue.DeleteClaimed(kind, stamp);
}

}  // namespace vorta
