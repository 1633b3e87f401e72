#include "app/release.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_databases.h"
#include "app/monitoring.h"
#include "app/program.h"
#include "app/root_lock.h"
#include "base/error.h"
#include "data/claim_journal.h"
#include "data/queue.h"
#include "data/state_folder.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"

namespace vorta {
namespace {

// The rows of one kind of the claim in one company.
struct FoundClaim {
  std::string company;  // BaseDeDatos
  const ExportKindInfo* kind = nullptr;
  int64_t rows = 0;
};

// The claim's rows per kind in the connected company.
void CountClaim(Connection& company, const std::string& base, const std::string& stamp,
                std::vector<FoundClaim>* found) {
  for (const ExportKindInfo& kind : kExportKinds) {
    if (!kind.claimed()) continue;
    const int64_t rows = CountClaimed(company, kind.kind, stamp);
    if (rows > 0) found->push_back(FoundClaim{base, &kind, rows});
  }
}

class Release {
 public:
  Release(const CommandLine& line, const SystemSettings& settings, Clock& clock, FileSystem& fs,
          std::ostream& out)
      : line_(line), settings_(settings), out_(out), clock_(clock), fs_(fs) {}

  // Returns the exit status; throws Error for a refusal.
  int Run(FrontEnd& front_end) {
    std::string lock_path;
    const std::unique_ptr<FileLock> lock =
        LockRootForCommand(settings_, fs_, front_end, "nothing was released.", &lock_path);
    if (lock == nullptr) return kExitRunInProgress;
    CommandDatabases databases(settings_);
    const std::vector<FoundClaim> found = FindClaim(databases);
    CheckNoJournal(found, lock_path);
    if (!line_.force) CheckNotLive(found[0].company);
    return line_.yes ? PutBack(databases, found) : Tell(found);
  }

 private:
  std::vector<FoundClaim> FindClaim(CommandDatabases& databases) {
    std::vector<FoundClaim> found;
    std::vector<std::string> unreachable;
    databases.companies.Reopen();
    for (; !databases.companies.AtEnd(); databases.companies.Next()) {
      const std::string base = databases.companies.BaseDeDatos();
      if (line_.company && base != *line_.company) continue;
      try {
        databases.connections.ConnectCompany(base);
      } catch (const ConnectionError& e) {
        unreachable.push_back(e.what());
        continue;
      }
      CountClaim(databases.connections.company(), base, line_.stamp, &found);
    }
    const std::string where = line_.company ? "company " + *line_.company : "any company";
    if (found.empty()) {
      std::string message = "no rows claimed with stamp " + line_.stamp + " in " + where;
      for (const std::string& reason : unreachable) message += "; not searched: " + reason;
      throw Error(message);
    }
    for (const FoundClaim& claim : found) {
      if (claim.company != found[0].company) {
        throw Error("stamp " + line_.stamp + " is claimed in " + found[0].company + " and in " +
                    claim.company + ": name one with --company");
      }
    }
    return found;
  }

  // A claim a journal describes is the next run's: it knows which rows are
  // in a published file, and releasing them would publish those again.
  // A journal in this state folder whose run lock is held (a run of another
  // root sharing the folder and the database) is that run's claim being
  // exported; --force does not pass either.
  void CheckNoJournal(const std::vector<FoundClaim>& found, const std::string& own_lock) {
    const std::string database = settings_.CompanyDatabasePath(found[0].company);
    for (const JournalContents& journal :
         ReadDatabaseJournals(fs_, settings_.state_dir, database)) {
      for (const FoundClaim& claim : found) {
        if (journal.header.claim != claim.kind->kind || journal.header.stamp != line_.stamp) {
          continue;
        }
        const std::string what = "the " + std::string(claim.kind->name) + " claim " + line_.stamp +
                                 " of " + claim.company;
        if (journal.header.run_lock != own_lock && FileLockHeld(journal.header.run_lock)) {
          throw Error(what + " is being exported by the run holding " + journal.header.run_lock +
                      " (journal " + journal.path + "); nothing was released");
        }
        throw Error(what + " is described by the journal " + journal.path +
                    ": the next run recovers it; nothing was released");
      }
    }
  }

  // A run of another root sharing the company database keeps its journal in
  // its own state folder, which this root cannot see: a claim younger than a
  // run may last (or stamped in the future: a clock set back) may be such a
  // run's, still exporting, and releasing it would publish its rows twice.
  void CheckNotLive(const std::string& company) {
    const std::optional<ClaimStamp> stamp = ParseClaimStamp(line_.stamp);
    if (!stamp || !stamp->time) return;  // another program's claim: no age
    const int64_t age_seconds =
        (ToMilliseconds(clock_.Now()) - ToMilliseconds(*stamp->time)) / 1000;
    if (age_seconds >= kLongestRunSeconds) return;
    const std::string age = age_seconds < 0 ? "stamped " + SpanText(-age_seconds) + " ahead of now"
                                            : "made " + SpanText(age_seconds) + " ago";
    throw Error("the claim " + line_.stamp + " of " + company + " was " + age +
                ", less than a run may last (" + SpanText(kLongestRunSeconds) +
                "): a run of another root sharing this database may still be exporting it, and "
                "its rows would then be published twice; nothing was released. When no run can "
                "be exporting it, run again with --force");
  }

  int Tell(const std::vector<FoundClaim>& found) {
    for (const FoundClaim& claim : found) {
      out_ << "would put back to waiting: " << claim.rows << " " << claim.kind->name
           << " rows claimed with stamp " << line_.stamp << " in " << claim.company << "\n";
    }
    out_ << "No journal describes this claim, so nothing tells which of its rows reached a file.\n"
            "Check first that no file of it is in the outbox or the data center: those rows\n"
            "would be published again. Then run again with --yes.\n";
    return kExitSuccess;
  }

  int PutBack(CommandDatabases& databases, const std::vector<FoundClaim>& found) {
    databases.connections.ConnectCompany(found[0].company);
    for (const FoundClaim& claim : found) {
      const int64_t rows =
          RequeueClaimed(databases.connections.company(), claim.kind->kind, line_.stamp);
      out_ << "put back to waiting: " << rows << " " << claim.kind->name
           << " rows claimed with stamp " << line_.stamp << " in " << claim.company << "\n";
    }
    return kExitSuccess;
  }

  const CommandLine& line_;
  const SystemSettings& settings_;
  std::ostream& out_;
  Clock& clock_;
  FileSystem& fs_;
};

}  // namespace

int ReleaseCommand(const CommandLine& line, const SystemSettings& settings, Clock& clock,
                   FileSystem& fs, FrontEnd& front_end, std::ostream& out) {
  return Release(line, settings, clock, fs, out).Run(front_end);
}

}  // namespace vorta
