// What the operator's commands (check, status, release) work on: the database
// layer of the system settings, the three connections, the company list and
// the settings lookup of the connected company. Creating it opens nothing.
#pragma once

#include <memory>

#include "data/company_settings.h"
#include "data/connections.h"
#include "db/db.h"
#include "platform/system_settings.h"

namespace vorta {

struct Session {
  // Throws Error when VORTA_DATABASE names no layer. REQUIRES: `settings`
  // outlives the session.
  explicit Session(const SystemSettings& settings);

  std::unique_ptr<Database> database;
  Connections connections;
  CompanyList companies;
  CompanySettings company_settings;
};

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
