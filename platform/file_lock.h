// Exclusive locks on lock files, for "one run at a time": a lock is held
// until its object is destroyed, and the system releases it when the process
// ends, however it ends (a crash, a kill, a power cut).
#pragma once

#include <memory>
#include <string>

namespace vorta {

class FileLock {
 public:
  virtual ~FileLock() = default;  // releases the lock
};

// Takes the exclusive lock of the file `path` (created, empty, when missing)
// without waiting. Returns null when another holder has it, this process's
// other locks on the file included. Throws Error "<path>: <reason>" when the
// file cannot be opened or locked for any other reason.
std::unique_ptr<FileLock> TryLockFile(const std::string& path);

// Whether another holder has the lock of the file `path` now (false when the
// file does not exist). It tries a shared lock and gives it back at once, so a
// TryLockFile in that instant finds the lock held: callers look only when a
// holder says it runs. Throws Error "<path>: <reason>" when it cannot tell.
bool FileLockHeld(const std::string& path);

}  // namespace vorta
