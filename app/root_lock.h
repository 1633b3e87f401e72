// One run at a time per root: the root's run lock in the state folder, taken
// by the export run and by the operator's commands that change what a run
// works on (release, resend), under its name and under the name an earlier
// version gave it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "data/state_folder.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/front_end.h"
#include "platform/system_settings.h"

namespace vorta {

// Prepares the state folder (created when missing) and names the root's files.
RootFiles PrepareRoot(const SystemSettings& settings, FileSystem& fs);

// The root's run lock as taken.
struct RootLock {
  std::unique_ptr<FileLock> lock;  // null when another run holds it
  // The lock under the root's earlier name (its hash covered the root's last
  // 60 bytes only), held beside `lock` so that a run of that version still
  // going after an upgrade never runs beside this process. Null when this
  // process goes on without it: there is no earlier name, or a run of this
  // version of another root whose earlier name is the same holds it (no
  // run-in-progress file of that name appears within 2 s).
  std::unique_ptr<FileLock> earlier;
  // The path of the lock another run holds (the earlier name's when a run of
  // the earlier version holds it: its run-in-progress file exists); empty
  // when the lock is taken.
  std::string held;
};

// Takes the run lock of `root`, then its earlier name.
RootLock LockRoot(FileSystem& fs, const RootFiles& root);

// For an operator's command that changes what a run works on: prepares the
// state folder and takes the root's run lock (LockRoot), setting
// `*lock_path` to its path. Returns null when a run holds it, having shown
// "a run on <root> is in progress (run lock <path>); <nothing_done>".
std::unique_ptr<FileLock> LockRootForCommand(const SystemSettings& settings, FileSystem& fs,
                                             FrontEnd& front_end, std::string_view nothing_done,
                                             std::string* lock_path);

}  // namespace vorta
