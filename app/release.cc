#include "app/release.h"

#include <ostream>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/session.h"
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
  const QueueKindInfo* kind = nullptr;
  int64_t rows = 0;
};

// The claim's rows per kind in the connected company.
void CountClaim(Connection& company, const std::string& base, const std::string& stamp,
                std::vector<FoundClaim>* found) {
  for (const QueueKindInfo& kind : kQueueKinds) {
    const int64_t rows = CountClaimed(company, kind.kind, stamp);
    if (rows > 0) found->push_back(FoundClaim{base, &kind, rows});
  }
}

class Release {
 public:
  Release(const CommandLine& line, const SystemSettings& settings, FileSystem& fs,
          std::ostream& out)
      : line_(line), settings_(settings), out_(out), fs_(fs) {}

  // Returns the exit status; throws Error for a refusal.
  int Run(FrontEnd& front_end) {
    std::string lock_path;
    const std::unique_ptr<FileLock> lock =
        LockRootForCommand(settings_, fs_, front_end, "nothing was released.", &lock_path);
    if (lock == nullptr) return kExitRunInProgress;
    Session session(settings_);
    const std::vector<FoundClaim> found = FindClaim(session);
    CheckNoJournal(found);
    return line_.yes ? PutBack(session, found) : Tell(found);
  }

 private:
  std::vector<FoundClaim> FindClaim(Session& session) {
    std::vector<FoundClaim> found;
    std::vector<std::string> unreachable;
    session.companies.Reopen();
    for (; !session.companies.AtEnd(); session.companies.Next()) {
      const std::string base = session.companies.BaseDeDatos();
      if (line_.company && base != *line_.company) continue;
      try {
        session.connections.ConnectCompany(base);
      } catch (const ConnectionError& e) {
        unreachable.push_back(e.what());
        continue;
      }
      CountClaim(session.connections.company(), base, line_.stamp, &found);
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
  void CheckNoJournal(const std::vector<FoundClaim>& found) {
    const std::string database = settings_.CompanyDatabasePath(found[0].company);
    for (const JournalContents& journal :
         ReadDatabaseJournals(fs_, settings_.state_dir, database)) {
      for (const FoundClaim& claim : found) {
        if (journal.header.claim == claim.kind->kind && journal.header.stamp == line_.stamp) {
          throw Error("the " + std::string(claim.kind->name) + " claim " + line_.stamp + " of " +
                      claim.company + " is described by the journal " + journal.path +
                      ": the next run recovers it; nothing was released");
        }
      }
    }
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

  int PutBack(Session& session, const std::vector<FoundClaim>& found) {
    session.connections.ConnectCompany(found[0].company);
    for (const FoundClaim& claim : found) {
      const int64_t rows =
          RequeueClaimed(session.connections.company(), claim.kind->kind, line_.stamp);
      out_ << "put back to waiting: " << rows << " " << claim.kind->name
           << " rows claimed with stamp " << line_.stamp << " in " << claim.company << "\n";
    }
    return kExitSuccess;
  }

  const CommandLine& line_;
  const SystemSettings& settings_;
  std::ostream& out_;
  FileSystem& fs_;
};

}  // namespace

int ReleaseCommand(const CommandLine& line, const SystemSettings& settings, FileSystem& fs,
                   FrontEnd& front_end, std::ostream& out) {
  return Release(line, settings, fs, out).Run(front_end);
}

}  // namespace vorta
