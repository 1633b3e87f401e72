#include "app/root_lock.h"

#include <chrono>
#include <thread>

#include "base/error.h"

namespace vorta {
namespace {

// How long a run waits for a run of an earlier version to say it holds the
// root's lock under its earlier name: it writes its run-in-progress file
// right after taking the lock.
constexpr auto kEarlierHolderWait = std::chrono::seconds(2);

// Two locks held as one.
class BothLocks final : public FileLock {
 public:
  BothLocks(std::unique_ptr<FileLock> first, std::unique_ptr<FileLock> second)
      : first_(std::move(first)), second_(std::move(second)) {}

 private:
  std::unique_ptr<FileLock> first_;
  std::unique_ptr<FileLock> second_;
};

// The lock under the root's earlier name (RootLock::earlier); sets `refused`
// when a run of the earlier version holds it.
std::unique_ptr<FileLock> LockEarlierName(FileSystem& fs, const RootFiles& root, bool* refused) {
  *refused = false;
  if (root.legacy_run_lock.empty()) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kEarlierHolderWait;
  while (true) {
    if (std::unique_ptr<FileLock> lock = TryLockFile(root.legacy_run_lock)) {
      // Left by a run of the earlier version that has ended.
      fs.Remove(root.legacy_running);
      return lock;
    }
    if (fs.Exists(root.legacy_running)) {
      *refused = true;
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

RootFiles PrepareRoot(const SystemSettings& settings, FileSystem& fs) {
  PrepareStateFolder(fs, settings.state_dir, settings.MapPath(kOutboxFolder));
  return RootFilesOf(fs, settings.state_dir, settings.root);
}

RootLock LockRoot(FileSystem& fs, const RootFiles& root) {
  RootLock taken;
  taken.lock = TryLockFile(root.run_lock);
  if (taken.lock == nullptr) {
    taken.held = root.run_lock;
    return taken;
  }
  bool refused = false;
  taken.earlier = LockEarlierName(fs, root, &refused);
  if (refused) {
    taken.lock.reset();
    taken.held = root.legacy_run_lock;
  }
  return taken;
}

std::unique_ptr<FileLock> LockRootForCommand(const SystemSettings& settings, FileSystem& fs,
                                             FrontEnd& front_end, std::string_view nothing_done,
                                             std::string* lock_path) {
  const RootFiles root = PrepareRoot(settings, fs);
  if (!root.unresolved.empty()) throw Error(root.unresolved);
  RootLock taken = LockRoot(fs, root);
  if (!taken.held.empty()) {
    *lock_path = taken.held;
    front_end.ShowError("a run on " + settings.root + " is in progress (run lock " + *lock_path +
                        "); " + std::string(nothing_done));
    return nullptr;
  }
  *lock_path = root.run_lock;
  if (taken.earlier == nullptr) return std::move(taken.lock);
  return std::make_unique<BothLocks>(std::move(taken.lock), std::move(taken.earlier));
}

}  // namespace vorta
