// The three exports of a company, in the run's fixed order: sales, product
// catalogue, stock. Each is created once per process (its queries and their
// prepared statements live as long as the run) and run once per company;
// each is its document (export/*_document.cc) run by the claimed-export
// protocol (export/claimed_export.h).
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "base/date_time_format.h"
#include "base/format_settings.h"
#include "data/activity_log.h"
#include "data/claim_journal.h"
#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "data/queue.h"
#include "db/db.h"
#include "export/batch_writer.h"
#include "export/value_text.h"
#include "platform/clock.h"

namespace vorta {

// What every export of a company works with.
struct ExportServices {
  Connection& company;
  CompanySettings& settings;
  PendingQueue& queue;
  BatchWriter& batches;
  const ValueTexts& texts;
  ActivityLog& log;
  DatabaseJournals& journals;  // set to the connected company's database
};

class Export {
 public:
  virtual ~Export() = default;
  // Recovers the claims of its kind that runs which have ended left in the
  // connected company's database (export/claimed_export.h). Before any Run.
  virtual void Recover() {}
  // Runs the export for the connected company. Does nothing when its switch is off.
  virtual void Run(std::string_view store_code) = 0;
};

// The three exports of the company connection and what they share of it
// (its queue, the value texts), built once for the run.
class CompanyExports {
 public:
  // REQUIRES: the arguments outlive the object.
  CompanyExports(Connection& company, CompanySettings& settings, Clock& clock,
                 const DateTimePattern& stamp_pattern, const FormatSettings& format,
                 BatchWriter& batches, ActivityLog& log, DatabaseJournals& journals);

  // The exports, indexed by ExportKind: in the run's order.
  std::array<Export*, kExportKindCount> in_order() const;

 private:
  PendingQueue queue_;
  ValueTexts texts_;
  ExportServices services_;
  std::array<std::unique_ptr<Export>, kExportKindCount> exports_;
};

}  // namespace vorta
