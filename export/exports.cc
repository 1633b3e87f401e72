#include "export/exports.h"

namespace vorta {

void RunClaimedExport(const ExportServices& services, QueueKind kind, const DocumentKind& document,
                      Query& read_back, DocumentBuilder& builder, std::string_view store_code) {
  const ClaimedRows claim{&services.queue, kind, services.queue.Claim(kind)};
  services.queue.OpenClaimed(read_back, claim.stamp);
  if (read_back.AtEnd()) return;
  services.batches.Run(document, store_code, read_back, builder, &claim);
}

}  // namespace vorta
