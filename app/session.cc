#include "app/session.h"

#include "app/database_layer.h"
#include "data/state_folder.h"

namespace vorta {

Session::Session(const SystemSettings& settings)
    : database(CreateDatabaseLayer(settings)),
      connections(*database, settings),
      companies(connections.company_list()),
      company_settings(connections.company()) {}

std::unique_ptr<FileLock> LockRootForCommand(const SystemSettings& settings, FileSystem& fs,
                                             FrontEnd& front_end, std::string_view nothing_done,
                                             std::string* lock_path) {
  PrepareStateFolder(fs, settings.state_dir, settings.MapPath(kOutboxFolder));
  *lock_path = RootFilesOf(fs, settings.state_dir, settings.root).run_lock;
  std::unique_ptr<FileLock> lock = TryLockFile(*lock_path);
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
