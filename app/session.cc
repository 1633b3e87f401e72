#include "app/session.h"

#include <chrono>
#include <thread>

#include "db/layers.h"
#include "platform/stop_signal.h"

namespace vorta {

std::unique_ptr<Database> CreateDatabaseLayer(const SystemSettings& settings) {
  DatabaseOptions options;
  options.lock_timeout = std::chrono::seconds(settings.lock_timeout_seconds);
  options.access_driver = settings.access_driver;
  options.stop = &StopRequests();
  return CreateDatabase(settings.database_layer, options);
}

Session::Session(const SystemSettings& settings)
    : database(CreateDatabaseLayer(settings)),
      connections(*database, settings),
      companies(connections.company_list()),
      company_settings(connections.company()) {}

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

}  // namespace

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

std::unique_ptr<FileLock> LockRootForCommand(const SystemSettings& settings, FileSystem& fs,
                                             FrontEnd& front_end, std::string_view nothing_done,
                                             std::string* lock_path) {
  PrepareStateFolder(fs, settings.state_dir, settings.MapPath(kOutboxFolder));
  const RootFiles root = RootFilesOf(fs, settings.state_dir, settings.root);
  if (!root.unresolved.empty()) throw Error(root.unresolved);
  *lock_path = root.run_lock;
  std::unique_ptr<FileLock> lock = TryLockFile(*lock_path);
  if (lock != nullptr) {
    bool refused = false;
    std::unique_ptr<FileLock> earlier = LockEarlierName(fs, root, &refused);
    if (refused) {
      *lock_path = root.legacy_run_lock;
      lock.reset();
    } else if (earlier != nullptr) {
      lock = std::make_unique<BothLocks>(std::move(lock), std::move(earlier));
    }
  }
  if (lock == nullptr) {
    front_end.ShowError("a run on " + settings.root + " is in progress (run lock " + *lock_path +
                        "); " + std::string(nothing_done));
  }
  return lock;
}

Switches ReadSwitches(CompanySettings& settings) {
  Switches switches;
  switches.sales = settings.SwitchOn(kSalesSwitch);
  switches.lines = settings.SwitchOn(kMovementLinesSwitch);
  switches.products = settings.SwitchOn(kProductsSwitch);
  switches.stock = settings.SwitchOn(kStockSwitch);
  return switches;
}

bool SwitchOn(const Switches& switches, int id) {
  switch (id) {
    case kSalesSwitch:
      return switches.sales;
    case kMovementLinesSwitch:
      return switches.lines;
    case kProductsSwitch:
      return switches.products;
    case kStockSwitch:
      return switches.stock;
    default:
      return false;
  }
}

}  // namespace vorta
