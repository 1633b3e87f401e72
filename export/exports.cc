#include "export/exports.h"

namespace vorta {

CompanyExports::CompanyExports(Connection& company, CompanySettings& settings, Clock& clock,
                               const DateTimePattern& stamp_pattern, const FormatSettings& format,
                               BatchWriter& batches, ActivityLog& log, DatabaseJournals& journals)
    : queue_(company, clock, stamp_pattern),
      texts_(format),
      services_{company, settings, queue_, batches, texts_, log, journals},
      sales_(CreateSalesExport(services_)),
      products_(CreateProductExport(services_)),
      stock_(CreateStockExport(services_)) {}

}  // namespace vorta
