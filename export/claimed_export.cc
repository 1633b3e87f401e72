#include "export/claimed_export.h"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "base/error.h"
#include "data/outbox_file.h"
#include "export/recovery.h"
#include "platform/crash_point.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/stop_signal.h"

namespace vorta {
namespace {

constexpr int kStampAttempts = 1000;

Error NoStamp() {
  return Error("queue: no unused claim stamp after " + std::to_string(kStampAttempts) + " tries");
}

// ---------------------------------------------------------------------------
// The names issued. A name is never issued twice for a root: before a journal
// that recorded names is removed, the run's stamp mark is raised to cover them.

// The later of `latest` and the stamp of the file name `name`.
std::optional<DateTime> LaterOf(std::optional<DateTime> latest, std::string_view name) {
  const std::optional<DateTime> stamp = StampOfFileName(name);
  if (stamp && (!latest || ToMilliseconds(*stamp) > ToMilliseconds(*latest))) return stamp;
  return latest;
}

// Before an export issues names: an earlier version kept no mark of the
// names it issued, so until this run's lock has one, the names of the log's
// latest file lines count as issued too (a repeated hour right after an
// upgrade issues none of them again).
void IssueAfterLoggedNames(const ExportServices& services) {
  // The latest rows: the earlier version's last names are among them, unless
  // that many failures were logged since.
  constexpr int kRows = 50;
  if (services.journals.HasStampMark()) return;
  for (const std::string& name : services.log.LatestFileNames(kRows)) {
    if (const std::optional<DateTime> stamp = StampOfFileName(name)) {
      services.batches.IssueAfter(*stamp);
    }
  }
}

// Before a journal is removed: the names this run issued (and those of
// `removed`, the journal of an ended run) stay issued, in the stamp mark of
// this run's lock, so that no later run issues one again when the clock has
// gone back and the sync program has taken the file.
void KeepNamesIssued(const ExportServices& services, const JournalContents* removed = nullptr) {
  std::optional<DateTime> latest = services.batches.latest_stamp();
  if (removed != nullptr) {
    for (const JournalFile& file : removed->files) latest = LaterOf(latest, file.name);
  }
  if (!latest) return;
  services.journals.RaiseStampMark(*latest);
}

// ---------------------------------------------------------------------------
// Publishing one file, and every file of an export.

// A rename that failed is recorded at once, so that recovery never has to
// tell it from a crash after the rename: the file is published when its name
// appeared after all (a link made, its unlink failed), otherwise not. Returns
// whether the temporary file is again this run's to remove: false when the
// journal could not say so, and then, unless the name appeared, a file under
// the temporary name tells recovery that this file was never renamed (it may
// have been removed by another program, which is what made the rename fail).
bool RecordFailedRename(FileSystem& fs, ClaimJournal& journal, const JournalFile& file,
                        const std::string& target) {
  bool published = false;
  try {
    published = fs.Exists(target);
    journal.RecordState(
        file.number, published ? JournalFile::State::kPublished : JournalFile::State::kDiscarded);
    return true;
  } catch (const Error&) {
    if (published) return false;
    try {
      fs.CreateNewFile(file.temp_path);
    } catch (const Error&) {
      // The failure that brought us here is the one to report.
    }
    return false;
  }
}

// A group is made durable at once: at most this many files, and no more
// bytes than this once a file passes it. Nearly all of what grouping saves
// is had by 32 files; the bytes bound keeps a group of large files short.
constexpr size_t kGroupFiles = 32;
constexpr uint64_t kGroupBytes = 64ull << 20;

void RemoveFilesQuietly(FileSystem& fs, std::vector<WrittenFile>& files, size_t from) {
  for (size_t i = from; i < files.size(); ++i) {
    files[i].file.reset();
    RemoveQuietly(fs, files[i].temp_path);
  }
}

// The files of a group that were renamed into place: their names made
// durable, their log rows written in one transaction (file order), the
// journal told (a hint), and the listeners told.
void LogRenamed(BatchWriter& batches, ActivityLog& log, ClaimJournal& journal,
                const ExportKindInfo& kind, const std::vector<JournalFile>& files) {
  // A file's rows may be retired only once its name survives a power cut.
  batches.outbox_fs().SyncFolder(batches.outbox());
  std::vector<std::string> lines;
  std::vector<int> numbers;
  for (const JournalFile& file : files) {
    CrashPoint("folder_synced");
    lines.push_back(file.log_line);
    numbers.push_back(file.number);
  }
  log.AppendLines(lines);
  for (size_t i = 0; i < files.size(); ++i) CrashPoint("logged");
  journal.RecordLogged(numbers);
  for (const JournalFile& file : files) batches.Published(kind, file.name);
}

// After the rename of file `failed` of a group failed (and was recorded):
// the files renamed before it are published and get their log rows, the
// files after it are recorded as discarded and their temporary files
// removed, so that nothing of the group waits for a recovery. Whatever
// fails here stops the settling: what is left, the next run's recovery
// decides from the journal, the outbox and the log, as after a crash.
void SettleGroup(BatchWriter& batches, ActivityLog& log, ClaimJournal& journal,
                 const ExportKindInfo& kind, std::vector<JournalFile> files, size_t failed) {
  FileSystem& fs = batches.outbox_fs();
  try {
    for (size_t i = failed + 1; i < files.size(); ++i) {
      journal.RecordState(files[i].number, JournalFile::State::kDiscarded);
      fs.Remove(files[i].temp_path);
    }
    files.resize(failed);
    if (!files.empty()) LogRenamed(batches, log, journal, kind, files);
  } catch (const Error&) {
    // The failed rename is the one to report.
  }
}

// Publishes the synced files of a group: each recorded in one journal
// record (its temporary file, its name, its log row, its rows), renamed into
// place without replacing anything, the outbox folder synced once, their log
// rows written in one transaction, the journal told once. Whose a temporary
// file is at each moment: this step's until the journal records it (removed
// on a failure); from then on the journal's evidence, which recovery
// decides, unless the record failed and was undone, a failed rename was
// recorded, or the rest of the group was settled after it (then removed
// again); once renamed, it is gone.
void PublishSynced(BatchWriter& batches, ActivityLog& log, ClaimJournal& journal,
                   const ExportKindInfo& kind, std::string_view store_code,
                   std::vector<WrittenFile>& written) {
  FileSystem& fs = batches.outbox_fs();
  std::vector<JournalFile> files(written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    JournalFile& file = files[i];
    file.number = journal.NextFileNumber() + static_cast<int>(i);
    file.temp_path = written[i].temp_path;
    file.rows = std::move(written[i].rows);
    file.name = batches.NextFreeName(kind, store_code);
    file.log_line = log.Line(FileCreatedText(file.name));
  }
  try {
    journal.RecordGroup(files);
  } catch (const Error&) {
    if (journal.last_failure_undone()) RemoveFilesQuietly(fs, written, 0);
    throw;
  }
  CrashPoint("group_recorded");
  for (size_t i = 0; i < files.size(); ++i) {
    JournalFile& file = files[i];
    CrashPoint("file_recorded");
    std::string target = JoinPath(batches.outbox(), file.name);
    try {
      // A name taken between its choice and the rename is recorded again,
      // under the same number, with the next name.
      while (!fs.RenameNoReplace(file.temp_path, target)) {
        file.name = batches.NextFreeName(kind, store_code);
        file.log_line = log.Line(FileCreatedText(file.name));
        target = JoinPath(batches.outbox(), file.name);
        journal.RecordFile(file);
      }
    } catch (const Error&) {
      if (RecordFailedRename(fs, journal, file, target)) RemoveQuietly(fs, file.temp_path);
      SettleGroup(batches, log, journal, kind, std::move(files), i);
      throw;
    }
    CrashPoint("renamed");
  }
  LogRenamed(batches, log, journal, kind, files);
}

// Makes a group of written files durable and publishes them (PublishSynced).
// When a file's sync fails, the files synced before it are published all the
// same, and it and the rest are removed (no journal names them yet); then
// the failure is thrown.
void PublishGroup(BatchWriter& batches, ActivityLog& log, ClaimJournal& journal,
                  const ExportKindInfo& kind, std::string_view store_code,
                  std::vector<WrittenFile>& group) {
  for (size_t i = 0; i < group.size(); ++i) {
    try {
      SyncWrittenFile(group[i]);
    } catch (const Error&) {
      RemoveFilesQuietly(batches.outbox_fs(), group, i);
      group.resize(i);
      if (!group.empty()) {
        try {
          PublishSynced(batches, log, journal, kind, store_code, group);
        } catch (const Error&) {
          // The failed sync is the one to report.
        }
      }
      throw;
    }
  }
  PublishSynced(batches, log, journal, kind, store_code, group);
}

// Publishes the groups of one export in their order, each on a worker
// thread while the documents of the next group are read and written (at
// most one group in flight: a group is handed over only once the one before
// it is published). The worker is the only one to publish, name files, log
// and write the journal while it runs; the caller only writes temporary
// files. A group that failed is reported when the next is handed over, or
// at the end; the files written after it are then removed, unpublished.
class GroupPublisher {
 public:
  GroupPublisher(BatchWriter& batches, ActivityLog& log, ClaimJournal& journal,
                 const ExportKindInfo& kind, std::string_view store_code)
      : batches_(batches), log_(log), journal_(journal), kind_(kind), store_code_(store_code) {}
  // Waits for the group in flight: the worker never outlives the export.
  ~GroupPublisher() {
    if (in_flight_.valid()) in_flight_.wait();
  }

  // Publishes `group` once the group before it is published; throws that
  // group's failure (and removes the files of `group`).
  void Publish(std::vector<WrittenFile> group) {
    try {
      Finish();
    } catch (...) {
      RemoveFilesQuietly(batches_.outbox_fs(), group, 0);
      throw;
    }
    if (group.empty()) return;
    in_flight_ = std::async(std::launch::async, [this, files = std::move(group)]() mutable {
      PublishGroup(batches_, log_, journal_, kind_, store_code_, files);
    });
  }

  // Waits for the group in flight; throws its failure.
  void Finish() {
    if (in_flight_.valid()) in_flight_.get();
  }

  // After the caller's own failure: waits for the group in flight, then
  // publishes `written` (the files written since), unless that group failed:
  // then they are removed and its failure is thrown. A failure to publish
  // `written` is not thrown: the caller's is the one to report.
  void FinishThen(std::vector<WrittenFile>& written) {
    Publish(std::exchange(written, {}));
    try {
      Finish();
    } catch (const Error&) {
      // The failure that brought us here is the one to report.
    }
  }

 private:
  BatchWriter& batches_;
  ActivityLog& log_;
  ClaimJournal& journal_;
  const ExportKindInfo& kind_;
  std::string_view store_code_;
  std::future<void> in_flight_;
};

// ---------------------------------------------------------------------------
// The claimed export.

// What the export will need, checked before a row is claimed, so a failure
// here leaves every row waiting.
void CheckBeforeClaim(const ExportServices& services, std::string_view store_code) {
  services.batches.CheckOutbox();
  services.log.CheckWritable();
  services.batches.CheckNamesFit(store_code);
}

struct Claim {
  std::string stamp;
  std::unique_ptr<ClaimJournal> journal;
  int64_t rows = 0;
};

// The claimed rows, from the queue into the journal one Id at a time (the
// journal writes them in pieces), so that they are never held all at once.
void RecordClaimedRows(PendingQueue& queue, ExportKind kind, const Claim& claim) {
  try {
    queue.OpenClaimedIds(kind, claim.stamp);
    for (RowCounts rows; queue.NextClaimedId(&rows);) claim.journal->AddClaimed(rows);
    claim.journal->EndClaimed();
  } catch (...) {
    queue.CloseClaimedIds();
    throw;
  }
}

// The journal first, durable, then the claim: no claim is ever without one.
// The journal records the log's last row, so that a recovery can tell the
// claim's files in the log from earlier ones.
Claim TakeClaim(const ExportServices& services, ExportKind kind, std::string_view store_code) {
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

// ---------------------------------------------------------------------------
// The recovery of a claim whose run ended.

// A missing outbox (unmounted, moved) would make every temporary file look
// renamed, and so published: nothing is decided without it.
void CheckOutboxOf(FileSystem& fs, const JournalContents& contents) {
  const bool undecided = std::any_of(
      contents.files.begin(), contents.files.end(),
      [](const JournalFile& file) { return file.state == JournalFile::State::kRecorded; });
  if (!undecided) return;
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
  // failed throws before the row, and is recorded: RecordFailedRename).
  if (!services.journals.RunOf(contents) && temp_present) return LogEvidence::kNone;
  // One look at the log: a row after the mark is the file's, one only at or
  // before it an older file's of the same Desc.
  const std::optional<int64_t> latest = services.log.LatestIdOf(file.log_line);
  if (!latest) return LogEvidence::kNone;
  const std::optional<int64_t> mark = OwnLogMark(services, contents);
  return !mark || *latest > *mark ? LogEvidence::kOfThisFile : LogEvidence::kBeforeClaim;
}

// Files recorded before their rename are decided by WasPublished. The
// decision is durable before any file is removed. Every published file gets
// its log row. Returns the rows the published files carry.
RowCounts DecideFiles(const ExportServices& services, const JournalContents& contents,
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

// How many Ids of a claim are read, decided and changed at a time: neither
// the rows nor the decisions of a large claim are held at once.
constexpr size_t kSettledIds = 1000;

// In one write transaction, the rows holding the stamp read, decided
// (PlanId) and deleted or requeued, kSettledIds Ids at a time, in order of
// Id: each run of Ids read one after another and decided alike (the rows
// of every Id deleted, or of every Id requeued) with one statement, so a
// claim settles with a statement per run, not per Id. A run is changed once
// the read that ended it is closed; the last one of a read goes on into the
// next. The Ids between two Ids read hold no row with the stamp (the read
// holds every one, in order), so a run's statement changes the rows read
// and no other. Returns the totals and the Ids partly published; none,
// having changed nothing, when a delete removes another number of rows than
// were read (a server that locks rows, not what a transaction read, lets a
// row be added in between).
std::optional<RowPlan> SettleRows(const ExportServices& services, ExportKind kind,
                                  const std::string& stamp, const RowCounts& published) {
  PendingQueue& queue = services.queue;
  WriteTransaction transaction(services.company);
  // With no published file, every row goes back to waiting: one statement.
  if (published.empty()) {
    RowPlan settled;
    settled.requeued = RequeueClaimed(services.company, kind, stamp);
    transaction.Commit();
    return settled;
  }
  struct Run {
    IdFate fate = IdFate::kRequeue;  // kFinish: rows left claimed, no statement
    std::optional<int64_t> first;    // none: the rows of no Id, alone
    int64_t last = 0;
    int64_t rows = 0;
  };
  RowPlan settled;
  std::vector<Run> runs;  // decided, not yet changed; the last may grow
  const auto decide = [&](const RowCounts& rows) {
    const IdPlan plan = PlanId(rows, published);
    settled.published += plan.published;
    if (plan.fate == IdFate::kRequeue) settled.requeued += plan.rows;
    const std::optional<int64_t> id = rows.begin()->first.id;
    // Its rows stay claimed (FinishClaim writes the rest), so it ends a run.
    if (plan.fate == IdFate::kFinish) settled.finish_ids.push_back(id);
    if (id && plan.fate != IdFate::kFinish && !runs.empty() && runs.back().first &&
        runs.back().fate == plan.fate) {
      runs.back().last = *id;
      runs.back().rows += plan.rows;
      return;
    }
    runs.push_back(Run{plan.fate, id, id.value_or(0), plan.rows});
  };
  // Changes the runs decided but the last, which a next read may go on
  // (every one at the end); false when a delete counts another number of rows.
  const auto change = [&](bool all) {
    const size_t keep = all || runs.empty() ? 0 : 1;
    for (size_t i = 0; i + keep < runs.size(); ++i) {
      const Run& run = runs[i];
      if (run.fate == IdFate::kFinish) continue;
      const bool remove = run.fate == IdFate::kDelete;
      int64_t changed = 0;
      if (!run.first) {
        changed = remove ? queue.DeleteClaimedId(kind, stamp, std::nullopt)
                         : queue.RequeueClaimedId(kind, stamp, std::nullopt);
      } else {
        changed = remove ? queue.DeleteClaimedIds(kind, stamp, *run.first, run.last)
                         : queue.RequeueClaimedIds(kind, stamp, *run.first, run.last);
      }
      if (remove && changed != run.rows) return false;
    }
    runs.erase(runs.begin(), runs.end() - static_cast<std::ptrdiff_t>(keep));
    return true;
  };
  // The first read holds every row, those of no Id first or last; the next
  // ones, the Ids after the last one read.
  std::optional<int64_t> after;
  int reads = 0;
  bool no_id_read = false;
  for (size_t read = kSettledIds; read == kSettledIds; ++reads) {
    read = 0;
    queue.OpenClaimedIds(kind, stamp, reads == 0 ? std::nullopt : after);
    try {
      for (RowCounts rows; read < kSettledIds && queue.NextClaimedId(&rows); ++read) {
        decide(rows);
        const std::optional<int64_t> id = rows.begin()->first.id;
        if (id) after = id;
        no_id_read = no_id_read || !id;
      }
    } catch (...) {
      queue.CloseClaimedIds();  // before the transaction is rolled back
      throw;
    }
    queue.CloseClaimedIds();
    if (!change(/*all=*/false)) return std::nullopt;
  }
  // A database that orders nulls last left them beyond the first read.
  if (!no_id_read && reads > 1) {
    if (const RowCounts rows = queue.ClaimedRowsOfNoId(kind, stamp); !rows.empty()) decide(rows);
  }
  if (!change(/*all=*/true)) return std::nullopt;
  transaction.Commit();
  return settled;
}

// Decides the rows holding the stamp and deletes or requeues them, reading
// them again when the point of sale changed them meanwhile.
RowPlan DeleteOrRequeueRows(const ExportServices& services, const ClaimedKind& kind,
                            const ClaimHeader& header, const RowCounts& published) {
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    StopIfRequested();
    if (std::optional<RowPlan> plan = SettleRows(services, kind.queue, header.stamp, published)) {
      return std::move(*plan);
    }
  }
  throw Error("the " + std::string(KindInfo(*header.claim).name) + " claim " + header.stamp +
              ": its rows kept changing while they were settled (" + std::to_string(kAttempts) +
              " reads); nothing was deleted or requeued");
}

// The rest of the rows of Ids that are partly published, written now as
// files of the claim (passing over the rows already published); then the
// claim's rows are deleted. Returns the rows written.
int64_t FinishClaim(const ExportServices& services, const ClaimedKind& kind,
                    ClaimedDocument& document, const ClaimHeader& header, ClaimJournal& journal,
                    RowCounts published) {
  IssueAfterLoggedNames(services);
  document.ReadClaimed(PendingQueue::ClaimedStatusOf(header.stamp));
  const int64_t written = PublishFiles(services.batches, services.log, journal, kind.document,
                                       header.store_code, document, std::move(published));
  services.queue.DeleteClaimed(kind.queue, header.stamp);
  CrashPoint("deleted");
  return written;
}

std::string RecoveryText(const ClaimHeader& header, const RowPlan& plan, int64_t written) {
  std::string text = " -- Exportación interrumpida recuperada (" +
                     std::string(QueueTable(*header.claim)) + ", " + ClaimedStatus(header.stamp) +
                     "): " + std::to_string(plan.published) + " filas ya publicadas eliminadas, " +
                     std::to_string(plan.requeued) + " filas devueltas a la cola";
  if (written > 0) text += ", " + std::to_string(written) + " filas publicadas ahora";
  return text + ".";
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
                                            const ExportKindInfo* claimed_document = nullptr,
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
  // A journal that lost records would have the rows of a file of its claim
  // that it does not record requeued, and published twice.
  if (claimed_document != nullptr && own_root) {
    CheckNothingBeyondJournal(services.journals.fs(), services.log, contents,
                              claimed_document->kind, services.journals.state_dir(), *recorded);
  }
  return ClaimJournal::Continue(services.journals.fs(), contents);
}

void RecoverClaim(const ExportServices& services, const ClaimedKind& kind,
                  ClaimedDocument& document, const JournalContents& contents,
                  std::unique_ptr<ClaimJournal> journal) {
  const ClaimHeader& header = contents.header;
  const RowCounts published = DecideFiles(services, contents, *journal);
  const RowPlan plan = DeleteOrRequeueRows(services, kind, header, published);
  CrashPoint("settled");
  int64_t written = 0;
  if (!plan.finish_ids.empty()) {
    written = FinishClaim(services, kind, document, header, *journal, published);
  }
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

// The claimed export of one kind: its document and its switch.
class ClaimedExport final : public Export {
 public:
  ClaimedExport(const ExportServices& services, ExportKind kind,
                std::unique_ptr<ClaimedDocument> document)
      : services_(services),
        kind_{kind, KindInfo(kind)},
        switch_id_(KindInfo(kind).switch_id),
        document_(std::move(document)) {}

  void Recover() override { RecoverClaims(services_, kind_, *document_); }
  void Run(std::string_view store_code) override {
    if (!services_.settings.SwitchOn(switch_id_)) return;
    RunClaimedExport(services_, kind_, *document_, store_code);
  }

 private:
  ExportServices services_;
  ClaimedKind kind_;
  int switch_id_;
  std::unique_ptr<ClaimedDocument> document_;
};

}  // namespace

int64_t PublishFiles(BatchWriter& batches, ActivityLog& log, ClaimJournal& journal,
                     const ExportKindInfo& kind, std::string_view store_code,
                     RecordSource& document, RowCounts pass_over) {
  PassOver(document, pass_over);
  GroupPublisher publisher(batches, log, journal, kind, store_code);
  int64_t records = 0;
  std::vector<WrittenFile> group;
  uint64_t group_bytes = 0;
  for (bool first = true; !document.AtEnd(); first = false) {
    WrittenFile written;
    try {
      written = batches.WriteFile(kind, store_code, document, first, &pass_over);
    } catch (const Error&) {
      // The files written before the failure (or the stop request) are
      // published, as they would have been one by one, unless the group
      // before them failed: then that failure is the first.
      publisher.FinishThen(group);
      throw;
    }
    records += written.records;
    group_bytes += written.bytes;
    group.push_back(std::move(written));
    if (group.size() >= kGroupFiles || group_bytes >= kGroupBytes) {
      publisher.Publish(std::exchange(group, {}));
      group_bytes = 0;
    }
  }
  if (!group.empty()) publisher.Publish(std::move(group));
  publisher.Finish();
  return records;
}

void RunClaimedExport(const ExportServices& services, const ClaimedKind& kind,
                      ClaimedDocument& document, std::string_view store_code) {
  if (!services.queue.AnyWaiting(kind.queue)) return;
  CheckBeforeClaim(services, store_code);
  IssueAfterLoggedNames(services);
  Claim claim = TakeClaim(services, kind.queue, store_code);
  CrashPoint("claimed");
  int64_t retired = 0;
  if (claim.rows > 0) {
    RecordClaimedRows(services.queue, kind.queue, claim);
    CrashPoint("rows_recorded");
    document.ReadClaimed(PendingQueue::ClaimedStatusOf(claim.stamp));
    const int64_t read_back = PublishFiles(services.batches, services.log, *claim.journal,
                                           kind.document, store_code, document);
    // Every file is durable and logged: its rows can go, if each row holding
    // the stamp was read back into one. A read that ended early (a driver
    // ending a result it was asked to stop) must not retire the rows it
    // missed: the claim stays, and the next run settles it from its journal.
    const int64_t stamped = services.queue.CountClaimed(kind.queue, claim.stamp);
    if (stamped > read_back) {
      throw Error("the " + std::string(KindInfo(kind.queue).name) + " claim " + claim.stamp + ": " +
                  std::to_string(stamped) + " rows hold it but " + std::to_string(read_back) +
                  " were read back; its rows stay claimed, and the next run settles them");
    }
    retired = services.queue.DeleteClaimed(kind.queue, claim.stamp);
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
    throw Error("the " + std::string(KindInfo(kind.queue).name) + " claim " + claim.stamp + ": " +
                std::to_string(gone) + " of its " + std::to_string(claim.rows) +
                " rows were requeued or deleted by someone else while this run exported them, "
                "and may be published twice");
  }
}

void RecoverClaims(const ExportServices& services, const ClaimedKind& kind,
                   ClaimedDocument& document) {
  std::vector<JournalContents> journals = services.journals.Read(kind.queue);
  CrashPoint("journals_read");
  std::set<std::string> recorded;  // every journal's files: a live run's are no evidence
  for (const JournalContents& contents : journals) {
    for (const JournalFile& file : contents.files) recorded.insert(file.name);
  }
  for (JournalContents& contents : journals) {
    std::unique_ptr<FileLock> ended_run;
    std::unique_ptr<ClaimJournal> journal =
        ContinueEnded(services, contents, &ended_run, &kind.document, &recorded);
    if (journal == nullptr) continue;
    RecoverClaim(services, kind, document, contents, std::move(journal));
  }
}

void RunUnclaimedExport(const ExportServices& services, const ExportKindInfo& kind,
                        RecordSource& document, std::string_view store_code) {
  if (document.AtEnd()) return;
  services.batches.CheckNamesFit(store_code);
  IssueAfterLoggedNames(services);
  // As for a claim: the log rows of this export's files come after it.
  const int64_t log_mark = services.log.LastId();
  std::unique_ptr<ClaimJournal> journal;
  for (int attempt = 0; journal == nullptr; ++attempt) {
    if (attempt == kStampAttempts) throw NoStamp();
    journal =
        services.journals.Create(std::nullopt, services.queue.NextStamp(), store_code, log_mark);
  }
  PublishFiles(services.batches, services.log, *journal, kind, store_code, document);
  KeepNamesIssued(services);
  journal->Remove();
}

void RecoverUnclaimedExports(const ExportServices& services) {
  for (JournalContents& contents : services.journals.Read(std::nullopt)) {
    std::unique_ptr<FileLock> ended_run;
    std::unique_ptr<ClaimJournal> journal = ContinueEnded(services, contents, &ended_run);
    if (journal == nullptr) continue;
    DecideFiles(services, contents, *journal);
    KeepNamesIssued(services, &contents);
    journal->Remove();
    CrashPoint("journal_removed");
  }
}

std::unique_ptr<Export> CreateClaimedExport(const ExportServices& services, ExportKind kind,
                                            std::unique_ptr<ClaimedDocument> document) {
  return std::make_unique<ClaimedExport>(services, kind, std::move(document));
}

std::optional<DateTime> LatestIssuedStamp(FileSystem& fs, const std::string& state_dir) {
  // A claims folder or journal that cannot be read adds no name: it stops
  // the run at its company, before that company's exports issue any. Ended
  // journals add nothing the marks do not hold, but are read all the same.
  std::optional<DateTime> latest = ReadStampMarks(fs, state_dir);
  for (const std::string& name : FileNamesOfEveryJournal(fs, state_dir)) {
    latest = LaterOf(latest, name);
  }
  return latest;
}

}  // namespace vorta
