#include "db/layers.h"

#include <string>

#include "base/error.h"
#include "db/sqlite/sqlite_db.h"

namespace vorta {

std::unique_ptr<Database> CreateDatabase(std::string_view setting, const DatabaseOptions& options) {
  if (setting == "sqlite") return CreateSqliteDatabase(options);
  throw Error("VORTA_DATABASE: \"" + std::string(setting) +
              "\" is not a database layer (the layers are: sqlite)");
}

}  // namespace vorta
