// The SQLite implementation of the database layer: every database is a SQLite
// file at the path of its connection text's Data Source.
#pragma once

#include <memory>

#include "db/db.h"

namespace vorta {

// The SQLite layer, honouring `options`.
std::unique_ptr<Database> CreateSqliteDatabase(const DatabaseOptions& options = {});

}  // namespace vorta
