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

// What becomes of the rows that still hold the claim's stamp, by queue Id.
struct RowPlan {
  IdList delete_ids;      // every row in a published file
  IdList requeue_ids;     // no row in a published file
  IdList finish_ids;      // some rows in a published file: the rest are written now
  int64_t published = 0;  // rows deleted because a published file holds them
  int64_t requeued = 0;
};

// Decides each row holding the stamp from the files the journal settled as
// published, whatever the point of sale did after the crash: a row is in a
// published file when a published file carries a row of its Id and Accion
// not counted for another one. An Id none of whose rows is (its Accion
// changed since, a row the claim never held, a copy added later) goes back
// to waiting; an Id all of whose rows are is deleted; the rest of an Id
// partly published is written now. Published rows that no longer hold the
// stamp (changed or deleted since) were published all the same, and stay so.
RowPlan PlanRows(const RowCounts& held, const RowCounts& published) {
  std::map<std::optional<int64_t>, RowCounts> by_id;
  for (const auto& [key, count] : held) by_id[key.id][key] = count;
  RowPlan plan;
  for (const auto& [id, rows] : by_id) {
    int64_t total = 0;
    int64_t in_published = 0;
    for (const auto& [key, count] : rows) {
      const auto it = published.find(key);
      total += count;
      in_published += it == published.end() ? 0 : std::min(count, it->second);
    }
    if (in_published == 0) {
      plan.requeue_ids.push_back(id);
      plan.requeued += total;
    } else if (in_published == total) {
      plan.delete_ids.push_back(id);
      plan.published += total;
    } else {
      plan.finish_ids.push_back(id);
      plan.published += in_published;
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

// The log mark of a journal a run of this root wrote (RunOf: under this
// run's lock, or under the earlier name of this root's lock): its Ids are
// this root's log's. Another root's journal counts its mark in another log,
// so it is matched against the whole log.
std::optional<int64_t> OwnLogMark(const ExportServices& services, const JournalContents& contents) {
  if (!services.journals.RunOf(contents)) return std::nullopt;
  return contents.header.log_mark;
}

LogEvidence LogEvidenceOf(const ExportServices& services, const JournalContents& contents,
                          const JournalFile& file, bool temp_present) {
  if (file.logged) return LogEvidence::kOfThisFile;  // the run wrote the row
  if (!LogLineNamesFile(file.log_line, file.name)) return LogEvidence::kCut;
  // Another root's journal has no mark in this log, so an older row of equal
  // Desc cannot be told from the file's own. While its temporary file
  // remains, no row can be the file's: the row is written only after the
  // rename took the temporary file away (a rename by link whose unlink
  // failed throws before the row, and is recorded as settled).
  if (!services.journals.RunOf(contents) && temp_present) return LogEvidence::kNone;
  const std::optional<int64_t> mark = OwnLogMark(services, contents);
  if (services.log.Contains(file.log_line, mark)) return LogEvidence::kOfThisFile;
  if (mark && services.log.Contains(file.log_line)) return LogEvidence::kBeforeClaim;
  return LogEvidence::kNone;
}

// Files recorded before their rename are decided by WasPublished. The
// decision is durable before any file is removed. Every published file gets
// its log row. Returns the rows the published files carry.
RowCounts SettleFiles(const ExportServices& services, const JournalContents& contents,
                      ClaimJournal& journal) {
  FileSystem& fs = services.journals.fs();
  CheckOutboxOf(fs, contents);
  RowCounts published;
  for (const JournalFile& file : contents.files) {
    JournalFile::State state = file.state;
    if (state == JournalFile::State::kRecorded) {
      const bool temp_present = fs.Exists(file.temp_path);
      const FileEvidence evidence{state, temp_present,
                                  fs.Exists(JoinPath(contents.header.outbox, file.name)),
                                  LogEvidenceOf(services, contents, file, temp_present)};
      state =
          WasPublished(evidence) ? JournalFile::State::kPublished : JournalFile::State::kDiscarded;
      journal.RecordState(file.number, state);
      CrashPoint("file_settled");
    }
    // Gone already when an earlier recovery got this far.
    fs.Remove(file.temp_path);
    if (state == JournalFile::State::kDiscarded) continue;
    if (!file.logged) {
      if (!services.log.Contains(file.log_line, OwnLogMark(services, contents))) {
        services.log.AppendLine(file.log_line);
      }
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
  IssueAfterLoggedNames(services);
  services.queue.OpenClaimed(claimed.read_back, header.stamp);
  JournaledRecords records(claimed.records, journal, std::move(published));
  services.batches.Write(claimed.document, header.store_code, records, &records);
  services.queue.DeleteClaimed(claimed.queue, header.stamp);
  CrashPoint("deleted");
  return records.rows_written();
}

std::string RecoveryText(const ClaimHeader& header, const RowPlan& plan, int64_t written) {
  std::string text = " -- Exportación interrumpida recuperada (" +
                     std::string(QueueTable(*header.claim)) + ", " + ClaimedStatus(header.stamp) +
                     "): " + std::to_string(plan.published) + " filas ya publicadas eliminadas, " +
                     std::to_string(plan.requeued) + " filas devueltas a la cola";
  if (written > 0) text += ", " + std::to_string(written) + " filas publicadas ahora";
  return text + ".";
}

// Stops the recovery of a journal that lost records: a file of its claim
// that it does not record would have its rows requeued, and published twice.
void CheckNothingBeyond(const ExportServices& services, const JournalContents& contents,
                        std::string_view infix, const std::set<std::string>& recorded) {
  CheckNothingBeyondJournal(services.journals.fs(), services.log, contents, infix,
                            services.journals.state_dir(), recorded);
}

// Continues the journal of a run that has ended. Null when its run is still
// going (another root's run on the same database): then it is that run's.
// `ended_run` holds that run's lock while the journal is recovered.
// A claim journal is first checked against what lies beyond it (`recorded`:
// every journal's file names), before a torn last record is cut off.
// Another root's journal is read again once its lock is taken (`contents`
// then holds what its run wrote up to its end); null when that run ended
// the claim meanwhile.
std::unique_ptr<ClaimJournal> ContinueEnded(const ExportServices& services,
                                            JournalContents& contents,
                                            std::unique_ptr<FileLock>* ended_run,
                                            const DocumentKind* claimed_document = nullptr,
                                            const std::set<std::string>* recorded = nullptr) {
  StopIfRequested();
  if (contents.header.database != services.journals.database()) {
    throw Error("claim journal " + contents.path + ": it belongs to " + contents.header.database);
  }
  const bool own_root = services.journals.RunOf(contents);
  if (!own_root) {
    *ended_run = TryLockFile(contents.header.run_lock);
    if (*ended_run == nullptr) return nullptr;
    std::optional<JournalContents> again =
        ReadJournalIfPresent(services.journals.fs(), contents.path);
    if (!again) return nullptr;
    contents = std::move(*again);
  }
  // The log mark and the outbox's log rows are this root's: a journal of
  // another root (which logs elsewhere) is checked by that root's runs.
  if (claimed_document != nullptr && own_root) {
    CheckNothingBeyond(services, contents, claimed_document->file_infix, *recorded);
  }
  return ClaimJournal::Continue(services.journals.fs(), contents);
}

// Decides the rows holding the stamp and settles them, reading them again
// when the point of sale changed them between the read and the settlement.
RowPlan SettleRows(const ExportServices& services, const ClaimedKind& claimed,
                   const ClaimHeader& header, const RowCounts& published) {
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    StopIfRequested();
    const RowCounts held = services.queue.ClaimedRows(claimed.queue, header.stamp);
    RowPlan plan = PlanRows(held, published);
    if (services.queue.Settle(claimed.queue, header.stamp, held, plan.delete_ids,
                              plan.requeue_ids)) {
      return plan;
    }
  }
  throw Error("the " + std::string(KindInfo(*header.claim).name) + " claim " + header.stamp +
              ": its rows kept changing while they were settled (" + std::to_string(kAttempts) +
              " reads); nothing was deleted or requeued");
}

void RecoverClaim(const ExportServices& services, const ClaimedKind& claimed,
                  const JournalContents& contents, std::unique_ptr<ClaimJournal> journal) {
  const ClaimHeader& header = contents.header;
  const RowCounts published = SettleFiles(services, contents, *journal);
  const RowPlan plan = SettleRows(services, claimed, header, published);
  CrashPoint("settled");
  int64_t written = 0;
  if (!plan.finish_ids.empty())
    written = FinishClaim(services, claimed, header, *journal, published);

  // One log line per recovered claim: recorded first, so that a second
  // recovery after a crash here writes it once.
  std::string line;
  if (contents.recovery_line) {
    line = *contents.recovery_line;
    if (services.log.Contains(line, OwnLogMark(services, contents))) line.clear();
  } else {
    line = services.log.Line(RecoveryText(header, plan, written));
    journal->RecordRecoveryLine(line);
  }
  if (!line.empty()) services.log.AppendLine(line);
  CrashPoint("recovery_logged");
  KeepNamesIssued(services, &contents);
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

bool WasPublished(const FileEvidence& evidence) {
  switch (evidence.recorded) {
    case JournalFile::State::kPublished:
      return true;
    case JournalFile::State::kDiscarded:
      return false;
    case JournalFile::State::kRecorded:
      break;
  }
  // The log row is written after the rename and the folder sync; a name that
  // the journal records was free before the rename, so a file of that name
  // is this one (or its link, when a rename by link and unlink was cut short).
  // A row older than the claim, or whose Desc other files share, may be
  // another file's: it proves nothing.
  if (evidence.log == LogEvidence::kOfThisFile || evidence.name_present) return true;
  // Its temporary file without its name: the rename never happened. The run
  // itself never removes a recorded temporary file without first recording
  // why (a failed rename), so with neither the file was renamed and then
  // taken by the sync program before the log row was written.
  return !evidence.temp_present;
}

std::vector<std::string> FilesBeyondJournal(FileSystem& fs, ActivityLog& log,
                                            const JournalContents& journal, std::string_view infix,
                                            const std::set<std::string>& recorded) {
  constexpr size_t kStampAndSuffix = 17 + 4;  // digits, ".xml"
  const std::string prefix = journal.header.store_code + std::string(infix);
  const auto is_file_of_claim = [&](std::string_view name) {
    if (name.size() != prefix.size() + kStampAndSuffix || !name.starts_with(prefix) ||
        !name.ends_with(".xml") || recorded.contains(std::string(name))) {
      return false;
    }
    const std::string_view stamp = name.substr(prefix.size(), 17);
    return std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The file names of log rows that name a file of this store code and kind.
  const auto logged_names = [&](std::optional<int64_t> after) {
    std::set<std::string> names;
    for (const std::string& desc :
         log.DescsHolding(std::string(kFileCreatedHead) + prefix, after)) {
      const size_t at = desc.find(std::string(kFileCreatedHead) + prefix);
      if (at == std::string::npos) continue;
      names.insert(desc.substr(at + kFileCreatedHead.size(), prefix.size() + kStampAndSuffix));
    }
    return names;
  };
  // A name is never issued twice for a root, so every file of the claim was
  // named after the claim began, and its first log row lies after the mark.
  // A name the log also holds at or before the mark was published before the
  // claim (a re-send puts it back, a recovery logs it late): another claim's.
  const auto logged_before_claim = [&](const std::string& name) {
    const std::vector<std::string> descs = log.DescsHolding(std::string(kFileCreatedHead) + name,
                                                            std::nullopt, journal.header.log_mark);
    return std::any_of(descs.begin(), descs.end(),
                       [&](const std::string& desc) { return LogLineNamesFile(desc, name); });
  };
  std::set<std::string> beyond;
  if (journal.header.log_mark) {
    for (const std::string& name : logged_names(journal.header.log_mark)) {
      if (is_file_of_claim(name) && !logged_before_claim(name)) beyond.insert(name);
    }
  }
  // A file renamed into place whose log row was never written, stamped no
  // earlier than the claim (ddmmyyyyhhnnsszzz, compared as yyyymmdd...).
  const auto sortable = [](std::string_view stamp) {
    return std::string(stamp.substr(4, 4)) + std::string(stamp.substr(2, 2)) +
           std::string(stamp.substr(0, 2)) + std::string(stamp.substr(8));
  };
  const std::string claimed_at =
      journal.header.stamp.size() == 17 ? sortable(journal.header.stamp) : std::string();
  if (fs.Exists(journal.header.outbox)) {
    std::vector<std::string> candidates;
    for (const std::string& name : fs.ListFolder(journal.header.outbox)) {
      if (is_file_of_claim(name) && sortable(name.substr(prefix.size(), 17)) >= claimed_at) {
        candidates.push_back(name);
      }
    }
    if (!candidates.empty()) {
      const std::set<std::string> logged = logged_names(std::nullopt);
      for (const std::string& name : candidates) {
        if (!logged.contains(name)) beyond.insert(name);
      }
    }
  }
  return {beyond.begin(), beyond.end()};
}

void CheckNothingBeyondJournal(FileSystem& fs, ActivityLog& log, const JournalContents& journal,
                               std::string_view infix, const std::string& state_dir,
                               const std::set<std::string>& recorded) {
  std::vector<std::string> beyond = FilesBeyondJournal(fs, log, journal, infix, recorded);
  if (beyond.empty()) return;
  // Every journal read again, after the outbox and the log: a run in
  // progress records a file before it appears, and a claim of this store
  // code and kind that ended while this journal remained is kept, ended,
  // with the names of its files.
  const std::set<std::string> known = FileNamesOfEveryJournal(fs, state_dir);
  std::erase_if(beyond, [&](const std::string& name) { return known.contains(name); });
  if (beyond.empty()) return;
  throw Error("claim journal " + journal.path + ": it does not record " + beyond.front() +
              ", a file of its claim in the outbox or the activity log (the journal is cut or "
              "damaged); nothing was deleted or requeued on its account");
}

std::string_view FileInfixOf(QueueKind kind) {
  return kind == QueueKind::kSales ? kSalesDocument.file_infix : kProductDocument.file_infix;
}

void RecoverClaims(const ExportServices& services, const ClaimedKind& claimed) {
  std::vector<JournalContents> journals = services.journals.Read(claimed.queue);
  CrashPoint("journals_read");
  std::set<std::string> recorded;  // every journal's files: a live run's are no evidence
  for (const JournalContents& contents : journals) {
    for (const JournalFile& file : contents.files) recorded.insert(file.name);
  }
  for (JournalContents& contents : journals) {
    std::unique_ptr<FileLock> ended_run;
    std::unique_ptr<ClaimJournal> journal =
        ContinueEnded(services, contents, &ended_run, &claimed.document, &recorded);
    if (journal == nullptr) continue;
    RecoverClaim(services, claimed, contents, std::move(journal));
  }
}

void RecoverUnclaimedExports(const ExportServices& services) {
  for (JournalContents& contents : services.journals.Read(std::nullopt)) {
    std::unique_ptr<FileLock> ended_run;
    std::unique_ptr<ClaimJournal> journal = ContinueEnded(services, contents, &ended_run);
    if (journal == nullptr) continue;
    SettleFiles(services, contents, *journal);
    KeepNamesIssued(services, &contents);
    journal->Remove();
    CrashPoint("journal_removed");
  }
}

void RemoveLeftoverTemporaryFiles(FileSystem& fs, const std::string& state_dir,
                                  const std::string& outbox, std::string_view tag) {
  const std::string own = std::string(kTempPrefix) + std::string(tag) + "-";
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
    if (IsTemporaryName(name) && name.starts_with(own) && !named.contains(name)) {
      fs.Remove(JoinPath(outbox, name));
    }
  }
}

}  // namespace vorta
