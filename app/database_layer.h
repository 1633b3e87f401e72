// The database layer of the system settings, for every command of the program
// (the run, check, status, release): the layer VORTA_DATABASE names, with the
// lock timeout of VORTA_LOCK_TIMEOUT.
#pragma once

#include <memory>

#include "db/db.h"
#include "platform/system_settings.h"

namespace vorta {

// Throws Error naming VORTA_DATABASE when no layer has its name.
std::unique_ptr<Database> CreateDatabaseLayer(const SystemSettings& settings);

}  // namespace vorta
