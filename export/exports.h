// The three exports of a company, in the run's fixed order: sales, product
// catalogue, stock. Each is created once per process (its queries and their
// prepared statements live as long as the run) and run once per company.
#pragma once

#include <memory>
#include <string_view>

#include "base/format_settings.h"
#include "data/company_settings.h"
#include "data/queue.h"
#include "db/db.h"
#include "export/batch_writer.h"
#include "export/value_text.h"

namespace vorta {

// What every export of a company works with.
struct ExportServices {
  Connection& company;
  CompanySettings& settings;
  PendingQueue& queue;
  BatchWriter& batches;
  const ValueTexts& texts;
};

class Export {
 public:
  virtual ~Export() = default;
  // Runs the export for the connected company. Does nothing when its switch is off.
  virtual void Run(std::string_view store_code) = 0;
};

// The run of a claimed export, in this order: claim the waiting rows of
// `kind` and open `read_back` on them; write every file (each synced,
// published and logged) from `records`, which reads `read_back`; sync the
// outbox folder; delete the claimed rows. Writes nothing when no row was
// waiting. A failure anywhere leaves the claimed rows claimed.
void RunClaimedExport(const ExportServices& services, QueueKind kind, const DocumentKind& document,
                      Query& read_back, RecordSource& records, std::string_view store_code);

std::unique_ptr<Export> CreateSalesExport(const ExportServices& services);
std::unique_ptr<Export> CreateProductExport(const ExportServices& services);
std::unique_ptr<Export> CreateStockExport(const ExportServices& services);

}  // namespace vorta
