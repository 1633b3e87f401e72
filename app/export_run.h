// One export run: walk the company list, connect each company, recover the
// claims that runs which have ended left in its database, read its store code
// and run its exports in the fixed order sales, product catalogue, stock.
// A company database that cannot be opened ends the run on the connection
// failure path; every other failure, and a stop request (at the safe points
// between companies and exports, and inside them), propagates to the caller.
#pragma once

#include <array>

#include "app/run_report.h"
#include "data/activity_log.h"
#include "data/claim_journal.h"
#include "data/company_settings.h"
#include "data/connections.h"
#include "data/export_kinds.h"
#include "export/exports.h"
#include "platform/front_end.h"

namespace vorta {

inline constexpr std::string_view kConnectionFailureMessage =
    "No ha sido posible accesar la base de datos por favor contacta a soporte!";

struct RunParts {
  Connections& connections;
  CompanyList& companies;
  CompanySettings& settings;
  ActivityLog& log;
  DatabaseJournals& journals;
  FrontEnd& front_end;
  std::array<Export*, kExportKindCount> exports;  // indexed by ExportKind, in the run's order
  BatchWriter& batches;  // what the exports publish with: the report reads its files
  RunReport& report;
};

class ExportRun {
 public:
  explicit ExportRun(const RunParts& parts) : parts_(parts) {}

  // Returns true when every company was processed, false when the run ended
  // on the connection failure path. Throws on any other failure.
  bool Run();

 private:
  // Returns false when the company's database could not be opened.
  bool CompanyTurn();
  // Hands the report the files published since the last call.
  void ReportPublished();

  RunParts parts_;
};

}  // namespace vorta
