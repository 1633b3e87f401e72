#include "db/odbc/odbc_rules.h"

#include <algorithm>

#include "base/ascii.h"
#include "db/field_text.h"

namespace vorta {
namespace {

// The alias or name before the last "." of a result or declared name, and
// the column after it ("B.Id" gives "B" and "Id"; "Id" gives "" and "Id").
std::pair<std::string_view, std::string_view> SplitQualified(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {{}, name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The table `qualifier` stands for: the table of that alias, or a table
// named so that has no alias.
const TableRef* QualifierTable(std::string_view qualifier, const std::vector<TableRef>& tables) {
  for (const TableRef& ref : tables) {
    if (EqualsNoCase(ref.alias, qualifier) ||
        (ref.alias.empty() && EqualsNoCase(ref.table, qualifier))) {
      return &ref;
    }
  }
  return nullptr;
}

// Without base table names, "select B.*, A.*" still orders the columns: the
// k-th candidate belongs to the k-th "X.*" of the select list.
std::optional<size_t> PickByStarOrder(std::string_view qualifier, const std::vector<size_t>& found,
                                      const std::vector<TableRef>& tables, std::string_view sql) {
  std::vector<size_t> order;  // positions of "X.*" in the select list, by table
  size_t own = std::string_view::npos;
  for (const TableRef& ref : tables) {
    const std::string pattern = (ref.alias.empty() ? ref.table : ref.alias) + ".*";
    size_t at = std::string_view::npos;
    for (size_t pos = 0; pos + pattern.size() <= sql.size(); ++pos) {
      if (EqualsNoCase(sql.substr(pos, pattern.size()), pattern)) {
        at = pos;
        break;
      }
    }
    order.push_back(at);
    if (EqualsNoCase(ref.alias.empty() ? ref.table : ref.alias, qualifier)) own = at;
  }
  if (own == std::string_view::npos) return std::nullopt;
  const auto rank = static_cast<size_t>(
      std::count_if(order.begin(), order.end(), [&](size_t pos) { return pos < own; }));
  if (rank >= found.size()) return std::nullopt;
  return found[rank];
}

ColumnMatch Only(const std::vector<size_t>& found, const TableRef* table) {
  const std::string name = table == nullptr ? "" : table->table;
  if (found.empty()) return {ColumnMatch::kMissing, 0, name};
  if (found.size() > 1) return {ColumnMatch::kAmbiguous, 0, name};
  return {ColumnMatch::kFound, found[0], name};
}

}  // namespace

ColumnMatch MatchColumn(std::string_view declared, const std::vector<ResultName>& result,
                        const std::vector<TableRef>& tables, std::string_view sql) {
  const auto [qualifier, column] = SplitQualified(declared);
  const TableRef* table = nullptr;
  if (!qualifier.empty()) {
    table = QualifierTable(qualifier, tables);
    if (table == nullptr) return {ColumnMatch::kUnknownQualifier, 0, {}};
  }
  std::vector<size_t> bare;       // named "Id"
  std::vector<size_t> qualified;  // named "B.Id" for this qualifier (any, when none)
  for (size_t i = 0; i < result.size(); ++i) {
    const auto [result_qualifier, result_column] = SplitQualified(result[i].name);
    if (!EqualsNoCase(result_column, column)) continue;
    if (result_qualifier.empty()) {
      bare.push_back(i);
    } else if (table == nullptr || EqualsNoCase(result_qualifier, qualifier) ||
               EqualsNoCase(result_qualifier, table->table)) {
      qualified.push_back(i);
    }
  }
  if (table == nullptr) return Only(bare.empty() ? qualified : bare, table);
  if (!qualified.empty()) return Only(qualified, table);
  // Bare names: the base tables the driver reports tell them apart, or else
  // the order of the "X.*" items.
  const bool told =
      std::any_of(bare.begin(), bare.end(), [&](size_t i) { return !result[i].table.empty(); });
  if (told) {
    std::vector<size_t> own;
    for (size_t i : bare) {
      if (EqualsNoCase(result[i].table, table->table)) own.push_back(i);
    }
    return Only(own, table);
  }
  if (bare.size() <= 1) return Only(bare, table);
  const std::optional<size_t> picked = PickByStarOrder(qualifier, bare, tables, sql);
  if (!picked) return {ColumnMatch::kAmbiguous, 0, table->table};
  return {ColumnMatch::kFound, *picked, table->table};
}

std::string DiagnosticsText(const std::vector<DiagRecord>& records, std::string_view password) {
  std::string text;
  for (const DiagRecord& record : records) {
    // A message on several lines is one: line breaks become blanks.
    std::string message = record.message;
    for (char& c : message) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!message.empty() && message.back() == ' ') message.pop_back();
    const std::string item =
        "[" + record.state + "] (native " + std::to_string(record.native) + ") " + message;
    // Some drivers give the same record twice (driver and driver manager).
    if (text.find(item) != std::string::npos) continue;
    if (!text.empty()) text += "; ";
    text += item;
  }
  if (text.empty()) return "the driver gave no reason";
  if (password.size() >= 3) {
    for (size_t pos = text.find(password); pos != std::string::npos;
         pos = text.find(password, pos)) {
      text.replace(pos, password.size(), "***");
    }
  }
  return text;
}

bool IsLockConflict(std::string_view dbms, const std::vector<DiagRecord>& records) {
  // The engine's errors of a record, page, table or file that another user
  // holds: "Could not update; currently locked" (3218, 3260, 3188), "Could not
  // save/read; currently locked" (3186, 3187, 3202), a table or file in use or
  // locked exclusively (3006, 3008, 3009, 3045, 3050, 3189, 3211, 3212, 3734)
  // and two users changing the same data at once (3197). The driver may report
  // them with either sign.
  constexpr int64_t kAccessLocked[] = {3006, 3008, 3009, 3045, 3050, 3186, 3187, 3188,
                                       3189, 3197, 3202, 3211, 3212, 3218, 3260, 3734};
  // SQLITE_BUSY and SQLITE_LOCKED.
  constexpr int64_t kSqliteLocked[] = {5, 6};
  const bool access = EqualsNoCase(dbms, "ACCESS");
  const bool sqlite = EqualsNoCase(dbms, "SQLite");
  return std::any_of(records.begin(), records.end(), [&](const DiagRecord& record) {
    if (record.state == "40001" || record.state == "40P01" || record.state == "55P03") return true;
    if (access) {
      const int64_t code = record.native < 0 ? -record.native : record.native;
      return std::find(std::begin(kAccessLocked), std::end(kAccessLocked), code) !=
             std::end(kAccessLocked);
    }
    if (sqlite) {
      return std::find(std::begin(kSqliteLocked), std::end(kSqliteLocked), record.native) !=
             std::end(kSqliteLocked);
    }
    return false;
  });
}

bool ReadsRowsOfABlock(bool block_and_bound, bool lists_position, std::string_view dbms) {
  return block_and_bound && (lists_position || EqualsNoCase(dbms, "PostgreSQL"));
}

int64_t LockBackoffMs(int attempt) { return int64_t{25} << std::clamp(attempt, 0, 5); }

Piece ClampPiece(bool with_info, int64_t indicator, const char16_t* buffer, size_t capacity) {
  constexpr int64_t kNoTotal = -4;  // SQL_NO_TOTAL
  const size_t room = capacity == 0 ? 0 : capacity - 1;
  Piece piece;
  const bool known = indicator >= 0;
  const size_t reported = known ? static_cast<size_t>(indicator) / sizeof(char16_t) : room;
  piece.more = with_info && (indicator == kNoTotal || reported >= capacity);
  // Never past the buffer, and never past the terminator the driver wrote:
  // a doubled length would otherwise take what lies beyond it.
  const size_t limit = std::min(reported, room);
  piece.units = static_cast<size_t>(std::find(buffer, buffer + limit, u'\0') - buffer);
  return piece;
}

bool ParseDriverDecimal(std::string_view text, Decimal* out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string normal;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    if (text.front() == '-') normal += '-';
    text.remove_prefix(1);
  }
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) return false;
  const size_t separator = text.find_first_of(".,");
  if (separator != std::string_view::npos &&
      text.find_first_of(".,", separator + 1) != std::string_view::npos) {
    return false;  // a grouping separator: no driver renders one, so it is not a number read
  }
  std::string_view whole = text.substr(0, separator);
  std::string_view fraction =
      separator == std::string_view::npos ? std::string_view() : text.substr(separator + 1);
  if (whole.empty() && fraction.empty()) return false;
  normal += whole.empty() ? std::string_view("0") : whole;
  if (!fraction.empty()) {
    normal += '.';
    normal += fraction;
  }
  return ParseDecimal(normal, out);
}

}  // namespace vorta
