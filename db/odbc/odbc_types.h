// Which column kinds an ODBC column can hold, from the SQL type the driver
// reports and, for a character column, its type name: the SQLite driver
// reports its CURRENCY and DECIMAL columns as VARCHAR named "CURRENCY", and
// the PostgreSQL driver its booleans as VARCHAR named "bool" unless told
// otherwise. Decimals are read as text (exact); nothing goes through a double
// that is not a double in the database.
#pragma once

#include <optional>
#include <string_view>

#include "db/sql_text.h"

namespace vorta {

// The kind group of a column of ODBC SQL type `sql_type` (SQL_INTEGER...)
// named `type_name` by the driver; nullopt for a type the exporter never reads
// (binary, GUID, interval...).
std::optional<KindGroup> OdbcKindGroup(int sql_type, std::string_view type_name);

}  // namespace vorta
