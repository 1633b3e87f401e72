// The claimed export as one protocol, and its recovery: the order of durable
// steps that publishes every queued row exactly once, whatever moment a run
// ends at, and the reading of the same records back by the next run.
// docs/recovery.md gives the design; the journal's records are
// data/claim_journal.h's, the rules that decide from them export/recovery.h's.
//
// An export (sales, product catalogue):
//   1. checks what it will need (the outbox accepts a file, the log can be
//      written, the store code makes file names);
//   2. creates the claim's journal, durable, then claims the waiting rows;
//   3. records the claimed rows;
//   4. publishes the files in groups (up to 32 files or 64 MiB): each
//      written in a temporary file, its write-back started, then the group's
//      files synced, recorded in one journal record, renamed into place
//      without replacing anything, the folder synced once, their log rows
//      written in one transaction, one hint that they were; each group on a
//      worker thread while the next group's documents are written;
//   5. deletes the claimed rows; the names it issued stay issued;
//   6. removes the journal.
// The stock export claims nothing but journals its files the same way.
//
// A recovery, for each journal of an ended run: decides each recorded file
// (WasPublished), logs the published ones, deletes or requeues the rows from
// the published files, writes now the rest of Ids partly published, logs one
// line, and removes the journal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/activity_log.h"
#include "data/claim_journal.h"
#include "data/queue.h"
#include "export/batch_writer.h"
#include "export/exports.h"

namespace vorta {

// A claimed export's kind: its queue rows and its files.
struct ClaimedKind {
  ExportKind queue;
  const ExportKindInfo& document;
};

// The document of a claimed export: each record is one queue row, which the
// document names (RecordSource::CurrentRow).
class ClaimedDocument : public RecordSource {
 public:
  // Reads its records from the start: those of the queue rows whose Status
  // is `claimed_status` (PendingQueue::ClaimedStatusOf).
  virtual void ReadClaimed(std::string_view claimed_status) = 0;
};

// Step 4 for every record of `document`: writes them into files of `kind`,
// passing over the records `pass_over` counts (PassOver), and publishes them
// in groups under `journal`. When a file cannot be written (a failure, a stop
// request), the files written before it are published first. Returns the
// records written.
int64_t PublishFiles(BatchWriter& batches, ActivityLog& log, ClaimJournal& journal,
                     const ExportKindInfo& kind, std::string_view store_code,
                     RecordSource& document, RowCounts pass_over = {});

// The run of a claimed export (steps 1 to 6 above). Does nothing when no row
// is waiting. A failure before the claim claims nothing; a failure or a crash
// after it leaves the journal, from which the next run recovers.
void RunClaimedExport(const ExportServices& services, const ClaimedKind& kind,
                      ClaimedDocument& document, std::string_view store_code);

// Recovers the ended claims of `kind` in the connected company's database
// (services.journals). A queue Id whose rows are partly in a published file
// cannot be split by any statement (identical rows are indistinguishable),
// so its remaining rows are written now, from `document`, as files of the
// interrupted claim, before its rows are deleted. Throws Error naming the
// journal when it is damaged; then nothing of that claim is deleted or
// requeued.
void RecoverClaims(const ExportServices& services, const ClaimedKind& kind,
                   ClaimedDocument& document);

// The run of the stock export, which claims nothing: its files are published
// (step 4) under a journal of their own, so that a file published just
// before a crash still gets its log row.
void RunUnclaimedExport(const ExportServices& services, const ExportKindInfo& kind,
                        RecordSource& document, std::string_view store_code);

// The same recovery for the stock export's journals: its files recorded but
// never renamed into place are discarded, and every published one gets its
// log row. Logs no line of its own.
void RecoverUnclaimedExports(const ExportServices& services);

// The claimed export of `kind` from `document`, run when the kind's switch is
// on.
std::unique_ptr<Export> CreateClaimedExport(const ExportServices& services, ExportKind kind,
                                            std::unique_ptr<ClaimedDocument> document);

// The latest file stamp the state folder knows of: its stamp marks and the
// names every readable journal records. A run issues later names only.
std::optional<DateTime> LatestIssuedStamp(FileSystem& fs, const std::string& state_dir);

}  // namespace vorta
