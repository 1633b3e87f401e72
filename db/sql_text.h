// SQL text as the exporter writes it, read without running it, for every
// database layer: "select top N" can become a trailing LIMIT, the FROM
// clause's table aliases are listed so qualified column names ("B.Id") can be
// resolved, and column kinds fall into groups that can read each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/value.h"

namespace vorta {

// A leading "select [distinct|all] top N" with the "top N" taken out, and N
// (up to nine digits); any other statement unchanged with no row limit. A
// layer whose engine has no "top" limits the rows its own way.
struct TopSplit {
  std::string sql;
  std::optional<int64_t> rows;
};
TopSplit SplitTop(std::string_view sql);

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
std::string_view KindName(ColumnKind kind);

// True when `text` holds nothing but blanks, comments and semicolons.
bool IsBlankSql(std::string_view text);

}  // namespace vorta
