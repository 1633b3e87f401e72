// SQL text as the exporter writes it, adapted to SQLite without running it:
// "select top N" becomes a trailing LIMIT, the FROM clause's table aliases are
// listed so qualified column names ("B.Id") can be resolved, and a column's
// declared type is mapped to the group of column kinds it can hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/value.h"

namespace vorta {

// Rewrites a leading "select [distinct|all] top N" into "select ... limit N";
// any other statement is returned unchanged.
std::string RewriteTop(std::string_view sql);

// One table of the first top-level FROM clause; `alias` is empty when the
// table has none, `table` is empty for a subquery.
struct TableRef {
  std::string table;
  std::string alias;
};
std::vector<TableRef> FromTables(std::string_view sql);

// Kinds that can read each other's columns: integer with auto-increment
// integer, text with long text, every other kind only with itself.
enum class KindGroup { kInteger, kFloat, kDecimal, kBoolean, kDateTime, kText };

KindGroup GroupOf(ColumnKind kind);
// The group of a declared SQLite column type ("VARCHAR(50)", "currency"),
// compared without case and without its "(n)" size; nullopt when unknown.
std::optional<KindGroup> GroupOfDeclaredType(std::string_view declared);
std::string_view KindName(ColumnKind kind);

// True when `text` holds nothing but blanks, comments and semicolons.
bool IsBlankSql(std::string_view text);

}  // namespace vorta
