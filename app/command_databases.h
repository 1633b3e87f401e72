// What the operator's commands (check, status, release, resend) work on: the
// database objects (the database layer of the system settings, the three
// connections, the company list and the settings lookup of the connected
// company) and the export switches of a company.
#pragma once

#include <memory>
#include <string>

#include "data/company_settings.h"
#include "data/connections.h"
#include "data/export_kinds.h"
#include "db/db.h"
#include "platform/system_settings.h"

namespace vorta {

// The database layer of the system settings, for every command of the
// program (the run, check, status, release): the layer VORTA_DATABASE names,
// with the lock timeout of VORTA_LOCK_TIMEOUT, its waits ended by a stop
// request. Throws Error naming VORTA_DATABASE when no layer has its name.
std::unique_ptr<Database> CreateDatabaseLayer(const SystemSettings& settings);

// Creating it opens nothing.
struct CommandDatabases {
  // Throws Error when VORTA_DATABASE names no layer. REQUIRES: `settings`
  // outlives the object.
  explicit CommandDatabases(const SystemSettings& settings);

  std::unique_ptr<Database> database;
  Connections connections;
  CompanyList companies;
  CompanySettings company_settings;
};

// The export switches of the connected company: each kind's switch and its
// part switch (the movement lines of the sales), data/export_kinds.h.
struct Switches {
  PerKind<bool> on;
  PerKind<bool> part_on;
};

Switches ReadSwitches(CompanySettings& settings);

// Whether setting `id` is on in `switches` (one of SwitchIds).
bool SwitchOn(const Switches& switches, int id);

// "sales on, lines off, products on, stock on": each kind's switch, its part
// switch after it.
std::string SwitchesText(const Switches& switches);

// The ids of every switch, in ascending order: "168 170 171 172".
std::string SwitchIds();

}  // namespace vorta
