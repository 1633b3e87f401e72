#include "export/recovery.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "export/journaled_records.h"
#include "platform/crash_point.h"
#include "platform/file_lock.h"
#include "platform/stop_signal.h"

namespace vorta {
namespace {

using IdList = std::vector<std::optional<int64_t>>;

int64_t Total(const RowCounts& rows) {
  int64_t total = 0;
  for (const auto& [key, count] : rows) total += count;
  return total;
}

// Whether every row of `part` is in `whole`, counting duplicates.
bool Within(const RowCounts& part, const RowCounts& whole) {
  for (const auto& [key, count] : part) {
    const auto it = whole.find(key);
    if (it == whole.end() || it->second < count) return false;
  }
  return true;
}

// What becomes of the rows that still hold the claim's stamp, by queue Id.
struct RowPlan {
  IdList delete_ids;      // every row in a published file
  IdList requeue_ids;     // no row in a published file
  IdList finish_ids;      // some rows in a published file: the rest are written now
  int64_t published = 0;  // rows deleted because a published file holds them
  int64_t requeued = 0;
};

Error Unaccounted(const JournalContents& journal) {
  return Error("claim journal " + journal.path +
               ": the queue's rows of this claim do not match what the journal records; "
               "nothing was deleted or requeued on its account");
}

RowPlan PlanRows(const JournalContents& journal, const RowCounts& held,
                 const RowCounts& published) {
  if (journal.claimed && !Within(held, *journal.claimed)) throw Unaccounted(journal);
  std::map<std::optional<int64_t>, std::pair<RowCounts, RowCounts>> by_id;  // held, published
  for (const auto& [key, count] : held) by_id[key.id].first[key] = count;
  for (const auto& [key, count] : published) by_id[key.id].second[key] = count;
  RowPlan plan;
  for (const auto& [id, rows] : by_id) {
    const auto& [held_rows, published_rows] = rows;
    if (held_rows.empty()) continue;  // settled by an earlier recovery, or deleted
    if (!Within(published_rows, held_rows)) throw Unaccounted(journal);
    if (published_rows.empty()) {
      plan.requeue_ids.push_back(id);
      plan.requeued += Total(held_rows);
    } else if (published_rows == held_rows) {
      plan.delete_ids.push_back(id);
      plan.published += Total(held_rows);
    } else {
      plan.finish_ids.push_back(id);
      plan.published += Total(published_rows);
    }
  }
  return plan;
}

// A missing outbox (unmounted, moved) would make every temporary file look
// renamed, and so published: nothing is settled without it.
void CheckOutboxOf(FileSystem& fs, const JournalContents& contents) {
  const bool unsettled = std::any_of(
      contents.files.begin(), contents.files.end(),
      [](const JournalFile& file) { return file.state == JournalFile::State::kRecorded; });
  if (!unsettled) return;
  try {
    fs.CheckFolder(contents.header.outbox);
  } catch (const Error& e) {
    throw Error("claim journal " + contents.path + ": outbox folder " + e.what() +
                "; nothing was deleted or requeued on its account");
  }
}

// Files recorded before their rename: a file whose temporary file is gone, or
// whose name is in the outbox (a rename by link and unlink cut short), was
// published; otherwise it never was, and its temporary file is discarded.
// The decision is durable before any file is removed. Every published file
// gets its log row. Returns the rows the published files carry.
RowCounts SettleFiles(const ExportServices& services, const JournalContents& contents,
                      ClaimJournal& journal) {
  FileSystem& fs = services.journals.fs();
  CheckOutboxOf(fs, contents);
  RowCounts published;
  for (const JournalFile& file : contents.files) {
    JournalFile::State state = file.state;
    if (state == JournalFile::State::kRecorded) {
      const bool renamed =
          !fs.Exists(file.temp_path) || fs.Exists(JoinPath(contents.header.outbox, file.name));
      state = renamed ? JournalFile::State::kPublished : JournalFile::State::kDiscarded;
      journal.RecordState(file.number, state);
      CrashPoint("file_settled");
    }
    // Gone already when an earlier recovery got this far.
    fs.Remove(file.temp_path);
    if (state == JournalFile::State::kDiscarded) continue;
    if (!file.logged) {
      if (!services.log.Contains(file.log_line)) services.log.AppendLine(file.log_line);
      journal.RecordLogged(file.number);
      CrashPoint("file_logged");
    }
    for (const auto& [key, count] : file.rows) published[key] += count;
  }
  return published;
}

// The rest of the rows of Ids that are partly published, written now as
// files of the claim (passing over the rows already published); then the
// claim's rows are deleted. Returns the rows written.
int64_t FinishClaim(const ExportServices& services, const ClaimedKind& claimed,
                    const ClaimHeader& header, ClaimJournal& journal, RowCounts published) {
  services.queue.OpenClaimed(claimed.read_back, header.stamp);
  JournaledRecords records(claimed.records, journal, std::move(published));
  services.batches.Write(claimed.document, header.store_code, records, &records);
  services.queue.DeleteClaimed(claimed.queue, header.stamp);
  CrashPoint("deleted");
  return records.rows_written();
}

std::string RecoveryText(const ClaimHeader& header, const RowPlan& plan, int64_t written) {
  std::string text = " -- Exportación interrumpida recuperada (" +
                     std::string(QueueTable(*header.claim)) + ", EnP" + header.stamp +
                     "): " + std::to_string(plan.published) + " filas ya publicadas eliminadas, " +
                     std::to_string(plan.requeued) + " filas devueltas a la cola";
  if (written > 0) text += ", " + std::to_string(written) + " filas publicadas ahora";
  return text + ".";
}

// Continues the journal of a run that has ended. Null when its run is still
// going (another root's run on the same database): then it is that run's.
// `ended_run` holds that run's lock while the journal is recovered.
std::unique_ptr<ClaimJournal> ContinueEnded(const ExportServices& services,
                                            const JournalContents& contents,
                                            std::unique_ptr<FileLock>* ended_run) {
  StopIfRequested();
  if (contents.header.database != services.journals.database()) {
    throw Error("claim journal " + contents.path + ": it belongs to " + contents.header.database);
  }
  if (contents.header.run_lock != services.journals.run_lock()) {
    *ended_run = TryLockFile(contents.header.run_lock);
    if (*ended_run == nullptr) return nullptr;
  }
  return ClaimJournal::Continue(services.journals.fs(), contents);
}

void RecoverClaim(const ExportServices& services, const ClaimedKind& claimed,
                  const JournalContents& contents, std::unique_ptr<ClaimJournal> journal) {
  const ClaimHeader& header = contents.header;
  const RowCounts published = SettleFiles(services, contents, *journal);
  const RowPlan plan =
      PlanRows(contents, services.queue.ClaimedRows(claimed.queue, header.stamp), published);
  services.queue.Settle(claimed.queue, header.stamp, plan.delete_ids, plan.requeue_ids);
  CrashPoint("settled");
  int64_t written = 0;
  if (!plan.finish_ids.empty())
    written = FinishClaim(services, claimed, header, *journal, published);

  // One log line per recovered claim: recorded first, so that a second
  // recovery after a crash here writes it once.
  std::string line;
  if (contents.recovery_line) {
    line = *contents.recovery_line;
    if (services.log.Contains(line)) line.clear();
  } else {
    line = services.log.Line(RecoveryText(header, plan, written));
    journal->RecordRecoveryLine(line);
  }
  if (!line.empty()) services.log.AppendLine(line);
  CrashPoint("recovery_logged");
  journal->Remove();
  CrashPoint("journal_removed");
}

bool IsTemporaryName(std::string_view name) {
  return name.size() > kTempPrefix.size() + kTempSuffix.size() &&
         name.substr(0, kTempPrefix.size()) == kTempPrefix &&
         name.substr(name.size() - kTempSuffix.size()) == kTempSuffix;
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

}  // namespace

void RecoverClaims(const ExportServices& services, const ClaimedKind& claimed) {
  for (const JournalContents& contents : services.journals.Read(claimed.queue)) {
    std::unique_ptr<FileLock> ended_run;
    std::unique_ptr<ClaimJournal> journal = ContinueEnded(services, contents, &ended_run);
    if (journal != nullptr) RecoverClaim(services, claimed, contents, std::move(journal));
  }
}

void RecoverUnclaimedExports(const ExportServices& services) {
  for (const JournalContents& contents : services.journals.Read(std::nullopt)) {
    std::unique_ptr<FileLock> ended_run;
    std::unique_ptr<ClaimJournal> journal = ContinueEnded(services, contents, &ended_run);
    if (journal == nullptr) continue;
    SettleFiles(services, contents, *journal);
    journal->Remove();
    CrashPoint("journal_removed");
  }
}

void RemoveLeftoverTemporaryFiles(FileSystem& fs, const std::string& state_dir,
                                  const std::string& outbox) {
  if (!fs.Exists(outbox)) return;
  std::set<std::string> named;  // by name: a root may be spelt two ways
  try {
    for (const std::string& path : ListAllJournals(fs, state_dir)) {
      for (const JournalFile& file : ReadJournal(fs, path).files) {
        named.insert(BaseName(file.temp_path));
      }
    }
  } catch (const Error&) {
    return;  // the run reports the journal when it reaches its company
  }
  for (const std::string& name : fs.ListFolder(outbox)) {
    if (IsTemporaryName(name) && !named.contains(name)) {
      fs.Remove(JoinPath(outbox, name));
    }
  }
}

}  // namespace vorta
