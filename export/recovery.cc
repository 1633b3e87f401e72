#include "export/recovery.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "data/outbox_file.h"

namespace vorta {
IdPlan PlanId(const RowCounts& rows, const RowCounts& published) {
  IdPlan plan;
  for (const auto& [key, count] : rows) {
    const auto it = published.find(key);
    plan.rows += count;
    plan.published += it == published.end() ? 0 : std::min(count, it->second);
  }
  plan.fate = plan.published == 0           ? IdFate::kRequeue
              : plan.published == plan.rows ? IdFate::kDelete
                                            : IdFate::kFinish;
  return plan;
}

namespace {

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
                                            const JournalContents& journal, ExportKind kind,
                                            const std::set<std::string>& recorded) {
  const std::string& store_code = journal.header.store_code;
  const auto is_file_of_claim = [&](std::string_view name) {
    return IsOutboxFileOf(name, store_code, kind) && !recorded.contains(std::string(name));
  };
  // The file names of log rows that name a file of this store code and kind.
  const auto logged_names = [&](std::optional<int64_t> after) {
    std::set<std::string> names;
    for (const std::string& desc : log.DescsHolding(FileCreatedHeadOf(store_code, kind), after)) {
      if (const std::optional<std::string_view> name = FileOfLogLine(desc, store_code, kind)) {
        names.emplace(*name);
      }
    }
    return names;
  };
  // A name is never issued twice for a root, so every file of the claim was
  // named after the claim began, and its first log row lies after the mark.
  // A name the log also holds at or before the mark was published before the
  // claim (a re-send puts it back, a recovery logs it late): another claim's.
  const auto logged_before_claim = [&](const std::string& name) {
    const std::vector<std::string> descs =
        log.DescsHolding(FileCreatedHeadOf(name), std::nullopt, journal.header.log_mark);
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
  const std::string claimed_at = journal.header.stamp.size() == kClaimStampSize
                                     ? sortable(journal.header.stamp)
                                     : std::string();
  if (fs.Exists(journal.header.outbox)) {
    std::vector<std::string> candidates;
    for (const std::string& name : fs.ListFolder(journal.header.outbox)) {
      if (is_file_of_claim(name) && sortable(ParseOutboxFileName(name)->stamp) >= claimed_at) {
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
                               ExportKind kind, const std::string& state_dir,
                               const std::set<std::string>& recorded) {
  std::vector<std::string> beyond = FilesBeyondJournal(fs, log, journal, kind, recorded);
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
