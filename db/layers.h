// The database layers the program can use, chosen at run time by the name
// the VORTA_DATABASE setting gives: "sqlite" (SQLite files), "access" (the
// Access ODBC driver found installed) or "odbc:<template>" (any ODBC
// connection string, "{file}" and "{name}" standing for the database file).
// Each layer is one implementation of db/db.h; the run cannot tell them apart.
#pragma once

#include <memory>
#include <string_view>

#include "db/db.h"

namespace vorta {

// The layer named by `setting`, honouring `options`. Throws Error naming the
// setting when no layer has that name.
std::unique_ptr<Database> CreateDatabase(std::string_view setting,
                                         const DatabaseOptions& options = {});

}  // namespace vorta
