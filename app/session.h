// What the operator's commands (check, status, release) work on: the database
// layer of the system settings, the three connections, the company list and
// the settings lookup of the connected company. Creating it opens nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "data/company_settings.h"
#include "data/connections.h"
#include "data/state_folder.h"
#include "db/db.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/front_end.h"
#include "platform/system_settings.h"

namespace vorta {

// The database layer of the system settings, for every command of the
// program (the run, check, status, release): the layer VORTA_DATABASE names,
// with the lock timeout of VORTA_LOCK_TIMEOUT, its waits ended by a stop
// request. Throws Error naming VORTA_DATABASE when no layer has its name.
std::unique_ptr<Database> CreateDatabaseLayer(const SystemSettings& settings);

struct Session {
  // Throws Error when VORTA_DATABASE names no layer. REQUIRES: `settings`
  // outlives the session.
  explicit Session(const SystemSettings& settings);

  std::unique_ptr<Database> database;
  Connections connections;
  CompanyList companies;
  CompanySettings company_settings;
};

// The root's run lock under the name an earlier version gave it (its hash
// covered the root's last 60 bytes only), taken beside the run lock so that
// a run of that version still going after an upgrade never runs beside this
// process. Returns the lock, or null when this process goes on without it:
// there is no earlier name, or a run of this version of another root whose
// earlier name is the same holds it (no run-in-progress file of that name
// appears within 2 s). Sets `refused` when a run of the earlier version holds
// it (its run-in-progress file exists).
std::unique_ptr<FileLock> LockEarlierName(FileSystem& fs, const RootFiles& root, bool* refused);

// For an operator's command that changes what a run works on: prepares the
// state folder and takes the root's run lock (under its earlier name too:
// LockEarlierName), setting `*lock_path` to its path. Returns null when a run holds it, having
// shown "a run on <root> is in progress (run lock <path>); <nothing_done>".
std::unique_ptr<FileLock> LockRootForCommand(const SystemSettings& settings, FileSystem& fs,
                                             FrontEnd& front_end, std::string_view nothing_done,
                                             std::string* lock_path);

// The export switches of the connected company.
struct Switches {
  bool sales = false;
  bool lines = false;  // movement lines of the sales
  bool products = false;
  bool stock = false;
};

Switches ReadSwitches(CompanySettings& settings);

// Whether setting `id` is on in `switches` (168, 170, 171 or 172).
bool SwitchOn(const Switches& switches, int id);

}  // namespace vorta
