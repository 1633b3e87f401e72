// The three exports of a company, in the run's fixed order: sales, product
// catalogue, stock. Each is created once per process (its queries and their
// prepared statements live as long as the run) and run once per company.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/format_settings.h"
#include "data/activity_log.h"
#include "data/claim_journal.h"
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
  ActivityLog& log;
  ClaimJournals& journals;  // set to the connected company's database
};

class Export {
 public:
  virtual ~Export() = default;
  // Recovers the claims of its kind that runs which have ended left in the
  // connected company's database (export/recovery.h). Before any Run.
  virtual void Recover() {}
  // Runs the export for the connected company. Does nothing when its switch is off.
  virtual void Run(std::string_view store_code) = 0;
};

// The records of a claimed export: each is one queue row, which the source
// names, and a record can be passed over (recovery does, for rows that are
// in a published file already).
class ClaimedRecordSource : public RecordSource {
 public:
  // REQUIRES: !AtEnd(). The queue row of the current record.
  virtual QueueRowKey CurrentRow() const = 0;
  // REQUIRES: !AtEnd(). Moves to the next record without writing this one.
  virtual void SkipRecord() = 0;
};

// What a claimed export (sales, product catalogue) hands to the claimed-export
// step: its queue kind, its document kind, its read-back query and the
// records read from it.
struct ClaimedKind {
  QueueKind queue;
  const DocumentKind& document;
  Query& read_back;
  ClaimedRecordSource& records;
};

// The run of a claimed export, in this order: check what the export needs
// (the outbox accepts a file, the log can be written, the store code makes
// file names), start the claim's journal, claim the waiting rows and record
// them, write every file (each synced, recorded, renamed into place, its
// name made durable, logged), delete the claimed rows, remove the journal.
// Does nothing when no row is waiting. A failure before the claim claims
// nothing; a failure or a crash after it leaves the journal, from which the
// next run recovers (export/recovery.h).
void RunClaimedExport(const ExportServices& services, const ClaimedKind& claimed,
                      std::string_view store_code);

// The run of the stock export, which claims nothing: its files are written
// (each synced, recorded, renamed into place, its name made durable, logged)
// under a journal of their own, so that a file published just before a crash
// still gets its log row.
void RunUnclaimedExport(const ExportServices& services, const DocumentKind& document,
                        RecordSource& records, std::string_view store_code);

// Before a journal is removed: the names this run issued (and those of
// `removed`, the journal of an ended run) stay issued, in the stamp mark of
// this run's lock, so that no later run issues one again when the clock has
// gone back and the sync program has taken the file.
void KeepNamesIssued(const ExportServices& services, const JournalContents* removed = nullptr);

// Before an export issues names: an earlier version kept no mark of the
// names it issued, so until this run's lock has one, the names of the log's
// latest file lines count as issued too (a repeated hour right after an
// upgrade issues none of them again).
void IssueAfterLoggedNames(const ExportServices& services);

// The latest file stamp the state folder knows of: its stamp marks and the
// names every readable journal records. A run issues later names only.
std::optional<DateTime> LatestIssuedStamp(FileSystem& fs, const std::string& state_dir);

std::unique_ptr<Export> CreateSalesExport(const ExportServices& services);
std::unique_ptr<Export> CreateProductExport(const ExportServices& services);
std::unique_ptr<Export> CreateStockExport(const ExportServices& services);

}  // namespace vorta
