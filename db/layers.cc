#include "db/layers.h"

#include <algorithm>
#include <string>

#include "base/error.h"
#include "db/odbc/odbc_db.h"
#include "db/odbc/odbc_text.h"
#include "db/sqlite/sqlite_db.h"

namespace vorta {

std::unique_ptr<Database> CreateDatabase(std::string_view setting, const DatabaseOptions& options) {
  if (setting == "sqlite") return CreateSqliteDatabase(options);
  OdbcSettings odbc;
  // ODBC counts its timeouts in whole seconds, and 0 would mean no limit.
  odbc.timeout_seconds =
      static_cast<int>(std::max<int64_t>(1, (options.lock_timeout.count() + 999) / 1000));
  odbc.lock_timeout = options.lock_timeout;
  odbc.stop = options.stop;
  if (setting == "access") {
    // The name goes into the connection string: one that could end its
    // braces or add an item is refused.
    if (!options.access_driver.empty() && !IsPlainDriverName(options.access_driver)) {
      throw Error("VORTA_ACCESS_DRIVER: \"" + options.access_driver +
                  "\" is not a driver name (no braces, \";\", \"=\", control characters or "
                  "blanks at either end)");
    }
    odbc.access_driver = options.access_driver;
    odbc.find_access_driver = true;
    return CreateOdbcDatabase(std::move(odbc));
  }
  constexpr std::string_view kOdbc = "odbc:";
  if (setting.starts_with(kOdbc) && setting.size() > kOdbc.size()) {
    odbc.connection_template = setting.substr(kOdbc.size());
    return CreateOdbcDatabase(std::move(odbc));
  }
  // An odbc: setting may hold a password: the setting is shown only when it is no such text.
  const std::string shown = setting.starts_with(kOdbc) ? "odbc: without a connection template"
                                                       : "\"" + std::string(setting) + "\"";
  throw Error("VORTA_DATABASE: " + shown +
              " is not a database layer (the layers are: sqlite, access, odbc:<template>)");
}

}  // namespace vorta
