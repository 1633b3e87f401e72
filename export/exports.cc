#include "export/exports.h"

#include "export/export_queries.h"

namespace vorta {

CompanyExports::CompanyExports(Connection& company, CompanySettings& settings, Clock& clock,
                               const DateTimePattern& stamp_pattern, const FormatSettings& format,
                               BatchWriter& batches, ActivityLog& log, DatabaseJournals& journals)
    : queue_(company, clock, stamp_pattern), texts_(format), services_{company, settings, queue_,
                                                                       batches, texts_,   log,
                                                                       journals} {
  for (const ExportDescription* description : ExportDescriptions()) {
    exports_[KindIndex(description->kind)] = description->create(services_);
  }
}

std::array<Export*, kExportKindCount> CompanyExports::in_order() const {
  std::array<Export*, kExportKindCount> order{};
  for (size_t i = 0; i < kExportKindCount; ++i) order[i] = exports_[i].get();
  return order;
}

}  // namespace vorta
