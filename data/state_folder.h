// The program's own state folder (VORTA_STATE_DIR) and the name of every
// file in it, so that the run, its tools and the documentation agree:
//
//   run-<root>-<hash>.lock          the run lock of one root: one run at a time
//   run-<root>-<hash>.running       the process id and start of the run holding
//                                   it (app/monitoring.h)
//   history-<root>-<hash>.log       its run history, one line per run (and .log.1,
//                                   the previous file: app/run_history.h)
//   metrics-<root>-<hash>.state     the metrics kept across its runs: counters,
//                                   each company's last success (app/metrics.h)
//   names-<lock>-<hash>.mark1, .mark2
//                                   the latest file stamp issued under one run
//                                   lock, in two copies (data/claim_journal.h)
//   claims/<file>-<hash>/           the claim journals of one database file
//     <Tabla>-<stamp>.journal       one claimed export (data/claim_journal.h)
//     <Tabla>-<stamp>.journal.<n>.ended   an ended one, kept while a claim
//                                   of its store code and kind may need it
//
// <root> and <file> are the last 60 bytes of the path they stand for, made
// readable; <hash> is the hash of the whole path, which tells apart paths
// whose last bytes agree. Versions before it hashed the readable part only:
// for a path longer than that, the Legacy names below are what they used,
// still looked at so that an upgrade loses nothing they left.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace vorta {

// Creates the state folder when it is missing. Throws Error naming it when
// it cannot be created, or when it lies inside the outbox folder (whatever is
// in the outbox is sent away).
void PrepareStateFolder(FileSystem& fs, const std::string& state_dir, const std::string& outbox);

// Throws Error "<what> <folder>: inside the outbox folder <outbox>, whose
// files are sent away" when `folder` (which may not exist yet) is the outbox
// or lies inside it.
void CheckOutsideOutbox(FileSystem& fs, const std::string& folder, const std::string& outbox,
                        std::string_view what);

// Throws Error naming the state folder when it is not a folder one can read.
void CheckStateFolder(FileSystem& fs, const std::string& state_dir);

// The run lock of the root `root` (as FileSystem::CanonicalPath gives it).
std::string RunLockPath(std::string_view state_dir, std::string_view root);

// What the holder of the root's run lock writes about itself.
std::string RunInProgressPath(std::string_view state_dir, std::string_view root);

// The run history of the root `root` (as FileSystem::CanonicalPath gives it).
std::string RunHistoryPath(std::string_view state_dir, std::string_view root);

// The metrics of the root `root` kept across its runs.
std::string MetricsStatePath(std::string_view state_dir, std::string_view root);

// The state folder's files of one root, named after its canonical path.
struct RootFiles {
  std::string run_lock;       // RunLockPath
  std::string running;        // RunInProgressPath
  std::string history;        // RunHistoryPath
  std::string metrics_state;  // MetricsStatePath
  // The names earlier versions gave the first three; empty when they are
  // the same names.
  std::string legacy_run_lock;
  std::string legacy_running;
  std::string legacy_history;
  // Why the root has no canonical path (it is missing, a store's mount
  // gone): "root folder (VORTA_ROOT) <root>: <reason>"; empty when it has.
  // The names then come from the root as given, lexically normalised, so
  // that the failed run is recorded where status looks; no export runs
  // under them.
  std::string unresolved;
};
// The files of the root `root` as the settings give it: resolved to its
// canonical path here, so that every spelling of a root finds one lock.
RootFiles RootFilesOf(FileSystem& fs, std::string_view state_dir, const std::string& root);

// What the names of the temporary files written under the run lock
// `run_lock` start with (after kTempPrefix): 16 hex digits of its hash. A
// run holding that lock knows that every file of this tag whose journal is
// gone was left by a run that has ended.
std::string TemporaryFileTag(std::string_view run_lock);

// The two copies of the latest file stamp issued under the run lock
// `run_lock`, and whether the name `name` in the state folder is one of
// such copies (of any run lock).
std::array<std::string, 2> StampMarkPaths(std::string_view state_dir, std::string_view run_lock);
bool IsStampMarkName(std::string_view name);

// The folder of the claim journals of the database file `database_file` (as
// FileSystem::CanonicalPath gives it).
std::string ClaimsFolder(std::string_view state_dir, std::string_view database_file);
// The folder earlier versions filed them in; empty when it is ClaimsFolder.
// It may hold the journals of other database files whose last bytes agree.
std::string LegacyClaimsFolder(std::string_view state_dir, std::string_view database_file);

}  // namespace vorta
