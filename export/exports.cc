#include "export/exports.h"

#include <optional>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/error.h"
#include "export/journaled_records.h"
#include "platform/crash_point.h"

namespace vorta {
namespace {

constexpr int kStampAttempts = 1000;

// What the export will need, checked before a row is claimed, so a failure
// here leaves every row waiting.
void CheckBeforeClaim(const ExportServices& services, std::string_view store_code) {
  services.batches.CheckOutbox();
  services.log.CheckWritable();
  services.batches.CheckStoreCode(store_code);
}

struct Claim {
  std::string stamp;
  std::unique_ptr<ClaimJournal> journal;
  int64_t rows = 0;
};

Error NoStamp() {
  return Error("queue: no unused claim stamp after " + std::to_string(kStampAttempts) + " tries");
}

// The journal first, durable, then the claim: no claim is ever without one.
// The journal records the log's last row, so that a recovery can tell the
// claim's files in the log from earlier ones.
Claim TakeClaim(const ExportServices& services, QueueKind kind, std::string_view store_code) {
  const int64_t log_mark = services.log.LastId();
  for (int attempt = 0; attempt < kStampAttempts; ++attempt) {
    Claim claim{services.queue.NextStamp(), nullptr, 0};
    // Null when an unfinished claim of this database holds the stamp.
    claim.journal = services.journals.Create(kind, claim.stamp, store_code, log_mark);
    if (claim.journal == nullptr) continue;
    CrashPoint("journal_created");
    const std::optional<int64_t> rows = services.queue.Claim(kind, claim.stamp);
    if (rows) {
      claim.rows = *rows;
      return claim;
    }
    claim.journal->Remove();  // rows of another claim hold the stamp
  }
  throw NoStamp();
}

// The later of `latest` and the stamps of the names `files` record.
std::optional<DateTime> LaterOf(std::optional<DateTime> latest,
                                const std::vector<JournalFile>& files) {
  for (const JournalFile& file : files) {
    const std::optional<DateTime> stamp = StampOfFileName(file.name);
    if (stamp && (!latest || ToMilliseconds(*stamp) > ToMilliseconds(*latest))) latest = stamp;
  }
  return latest;
}

}  // namespace

void RunClaimedExport(const ExportServices& services, const ClaimedKind& claimed,
                      std::string_view store_code) {
  if (!services.queue.AnyWaiting(claimed.queue)) return;
  CheckBeforeClaim(services, store_code);
  IssueAfterLoggedNames(services);
  Claim claim = TakeClaim(services, claimed.queue, store_code);
  CrashPoint("claimed");
  int64_t retired = 0;
  if (claim.rows > 0) {
    claim.journal->RecordClaimed(services.queue.ClaimedRows(claimed.queue, claim.stamp));
    CrashPoint("rows_recorded");
    services.queue.OpenClaimed(claimed.read_back, claim.stamp);
    JournaledRecords records(claimed.records, *claim.journal);
    services.batches.Write(claimed.document, store_code, records, &records);
    // Every file is durable and logged: its rows can go.
    retired = services.queue.DeleteClaimed(claimed.queue, claim.stamp);
    CrashPoint("deleted");
    KeepNamesIssued(services);
  }
  claim.journal->Remove();
  CrashPoint("journal_removed");
  // Rows gone from the claim before its end were put back or deleted by
  // someone else (a release, another program) while this run exported them:
  // the export itself is complete, but those rows may now be published twice.
  if (retired < claim.rows) {
    const int64_t gone = claim.rows - retired;
    throw Error("the " + std::string(KindInfo(claimed.queue).name) + " claim " + claim.stamp +
                ": " + std::to_string(gone) + " of its " + std::to_string(claim.rows) +
                " rows were requeued or deleted by someone else while this run exported them, "
                "and may be published twice");
  }
}

void RunUnclaimedExport(const ExportServices& services, const DocumentKind& document,
                        RecordSource& records, std::string_view store_code) {
  if (records.AtEnd()) return;
  services.batches.CheckStoreCode(store_code);
  IssueAfterLoggedNames(services);
  // As for a claim: the log rows of this export's files come after it.
  const int64_t log_mark = services.log.LastId();
  std::unique_ptr<ClaimJournal> journal;
  for (int attempt = 0; journal == nullptr; ++attempt) {
    if (attempt == kStampAttempts) throw NoStamp();
    journal =
        services.journals.Create(std::nullopt, services.queue.NextStamp(), store_code, log_mark);
  }
  JournaledRecords journaled(records, *journal);
  services.batches.Write(document, store_code, journaled, &journaled);
  KeepNamesIssued(services);
  journal->Remove();
}

void IssueAfterLoggedNames(const ExportServices& services) {
  // The latest rows: the earlier version's last names are among them, unless
  // that many failures were logged since.
  constexpr int kRows = 50;
  if (HasStampMark(services.journals.fs(), services.journals.state_dir(),
                   services.journals.run_lock())) {
    return;
  }
  for (const std::string& name : services.log.LatestFileNames(kRows)) {
    if (const std::optional<DateTime> stamp = StampOfFileName(name)) {
      services.batches.IssueAfter(*stamp);
    }
  }
}

void KeepNamesIssued(const ExportServices& services, const JournalContents* removed) {
  std::optional<DateTime> latest = services.batches.latest_stamp();
  if (removed != nullptr) latest = LaterOf(latest, removed->files);
  if (!latest) return;
  RaiseStampMark(services.journals.fs(), services.journals.state_dir(),
                 services.journals.run_lock(), *latest);
}

std::optional<DateTime> LatestIssuedStamp(FileSystem& fs, const std::string& state_dir) {
  std::optional<DateTime> latest = ReadStampMarks(fs, state_dir);
  std::vector<std::string> journals;
  try {
    journals = ListAllJournals(fs, state_dir);
  } catch (const Error&) {
    return latest;  // a claims folder that cannot be read stops its company's recovery
  }
  for (const std::string& path : journals) {
    try {
      latest = LaterOf(latest, ReadJournal(fs, path).files);
    } catch (const Error&) {
      // A damaged journal stops the run at its company, before its export.
    }
  }
  return latest;
}

}  // namespace vorta
