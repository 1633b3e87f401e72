// The ODBC layer's questions about the database rather than its data: that
// a file is a database at all, a table's indexes (SQLStatistics), and the
// driver facts of the operator's check.
#include <algorithm>
#include <map>
#include <utility>

#include "base/ascii.h"
#include "base/error.h"
#include "db/odbc/odbc_internal.h"
#include "db/odbc/odbc_types.h"
#include "db/sql_text.h"

namespace vorta::odbc {
namespace {

// Tables and linked tables: the Access driver lists a linked table as a
// SYNONYM.
constexpr std::string_view kTableTypes = "TABLE,SYNONYM";

// The text of column `column` of the current row of a catalog result; empty
// for null.
std::string CatalogText(SQLHSTMT stmt, SQLUSMALLINT column) {
  SQLWCHAR text[256] = {};
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, text, sizeof text, &indicator);
  if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) return "";
  return NarrowZ(text, 256);
}

SQLSMALLINT CatalogNumber(SQLHSTMT stmt, SQLUSMALLINT column) {
  SQLSMALLINT number = 0;
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_SSHORT, &number, 0, &indicator);
  return SQL_SUCCEEDED(rc) && indicator != SQL_NULL_DATA ? number : SQLSMALLINT{-1};
}

// Whether `names` holds exactly the names of `columns`, in any order, compared
// without case (a server may fold names).
bool SameColumns(const std::vector<std::string>& names, std::span<const std::string_view> columns) {
  if (names.size() != columns.size()) return false;
  return std::all_of(columns.begin(), columns.end(), [&](std::string_view column) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return EqualsNoCase(name, column); });
  });
}

// A driver's SQLGetInfo text.
std::string InfoText(SQLHDBC dbc, SQLUSMALLINT type) {
  SQLWCHAR info[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, type, info, sizeof info, &length))) {
    return "not told (" + DiagnosticsText(ReadDiagnostics(SQL_HANDLE_DBC, dbc), "") + ")";
  }
  return NarrowZ(info, 256);
}

std::string CommitBehaviour(SQLUSMALLINT behaviour) {
  switch (behaviour) {
    case SQL_CB_PRESERVE:
      return "cursors stay open";
    case SQL_CB_CLOSE:
      return "a commit closes every cursor (statements stay prepared)";
    case SQL_CB_DELETE:
      return "a commit closes every cursor and drops the prepared statements";
    default:
      return "unknown (" + std::to_string(behaviour) + ")";
  }
}

}  // namespace

// Some drivers connect to anything and fail on the first read, or not at all
// (the SQLite driver on a file that is not a database lists no tables
// without an error): a database that lists no table is refused, so that this
// too is a failure to connect. No application's database is empty.
void ConnectionState::ProveDatabase() {
  Statement probe(NewStatement());
  const WideString type = Wide(kTableTypes);
  SQLRETURN rc =
      SQLTablesW(probe.handle, nullptr, 0, nullptr, 0, nullptr, 0, WidePtr(type), SQL_NTS);
  if (SQL_SUCCEEDED(rc)) rc = SQLFetch(probe.handle);
  if (SQL_SUCCEEDED(rc)) return;
  throw ConnectionError(label + ": not a database it can read: " +
                        (rc == SQL_NO_DATA ? std::string("it lists no tables")
                                           : Failure(SQL_HANDLE_STMT, probe.handle)));
}

// The schema and name of `table` as the driver spells them: the exact
// spelling when it lists one, else the one equal without case (a server that
// folds names lists "tbl_app_saldos" for Tbl_App_Saldos). Catalog functions
// take names literally, so they need the driver's spelling.
std::optional<std::pair<WideString, WideString>> ConnectionState::CatalogTable(
    std::string_view table) {
  Statement list(NewStatement());
  const WideString types = Wide(kTableTypes);
  if (!SQL_SUCCEEDED(
          SQLTablesW(list.handle, nullptr, 0, nullptr, 0, nullptr, 0, WidePtr(types), SQL_NTS))) {
    throw Error(label + ": cannot list the tables: " + Failure(SQL_HANDLE_STMT, list.handle));
  }
  std::optional<std::pair<std::string, std::string>> found;
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(list.handle))) {
    std::string name = CatalogText(list.handle, 3);
    if (!EqualsNoCase(name, table)) continue;
    const bool exact = name == table;
    if (!found || exact) found.emplace(CatalogText(list.handle, 2), std::move(name));
    if (exact) break;
  }
  if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) {
    throw Error(label + ": cannot list the tables: " + Failure(SQL_HANDLE_STMT, list.handle));
  }
  if (!found) return std::nullopt;
  return std::make_pair(Wide(found->first), Wide(found->second));
}

// Asks the driver for the table's indexes (SQLStatistics: unique and
// non-unique, keys among them: the SQLite driver lists the rowid key, the
// PostgreSQL driver the primary key's index), each as its columns by ordinal
// position, and compares the leading ones with the lookup's.
IndexState ConnectionState::FindIndex(std::string_view table,
                                      std::span<const std::string_view> columns) {
  if (dbc == SQL_NULL_HDBC) Open();
  const auto spelled = CatalogTable(table);
  if (!spelled) return IndexState::kUnknown;
  const auto& [schema, name] = *spelled;
  SQLWCHAR* schema_ptr = schema.empty() ? nullptr : WidePtr(schema);
  const auto schema_length = static_cast<SQLSMALLINT>(schema.empty() ? 0 : SQL_NTS);
  const std::string where = label + ": the indexes of " + std::string(table);

  // Index name -> its columns by ordinal position.
  std::map<std::string, std::map<SQLSMALLINT, std::string>> indexes;
  Statement statistics(NewStatement());
  if (!SQL_SUCCEEDED(SQLStatisticsW(statistics.handle, nullptr, 0, schema_ptr, schema_length,
                                    WidePtr(name), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK))) {
    throw Error(where + ": " + Failure(SQL_HANDLE_STMT, statistics.handle));
  }
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(statistics.handle))) {
    if (CatalogNumber(statistics.handle, 7) == SQL_TABLE_STAT) continue;
    // An expression's column is null: it keeps its place but names no column.
    indexes[CatalogText(statistics.handle, 5) + "." + CatalogText(statistics.handle, 6)]
           [CatalogNumber(statistics.handle, 8)] = CatalogText(statistics.handle, 9);
  }
  if (rc != SQL_NO_DATA) throw Error(where + ": " + Failure(SQL_HANDLE_STMT, statistics.handle));

  for (const auto& [index, by_position] : indexes) {
    std::vector<std::string> leading;
    for (const auto& [position, column] : by_position) {
      if (leading.size() == columns.size()) break;
      leading.push_back(column);
    }
    if (SameColumns(leading, columns)) return IndexState::kPresent;
  }
  return IndexState::kMissing;
}

// Runs `sql` (without parameters) on a statement of its own, as a query
// runs it: names in the driver's quotes, "top N" as the driver takes it.
void ConnectionState::RunProbe(Statement& stmt, std::string_view sql) {
  stmt.handle = NewStatement();
  const std::string quoted = DriverQuotedNames(sql, *this);
  const TopSplit top = SplitTop(quoted);
  const bool limit = top.rows && !speaks_top;
  if (limit) {
    SQLSetStmtAttr(stmt.handle, SQL_ATTR_MAX_ROWS,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(*top.rows)), 0);
  }
  const WideString wide = Wide(limit ? top.sql : quoted);
  std::string failure;
  const SQLRETURN rc = RetryingLocks(
      stmt.handle, [&] { return SQLExecDirectW(stmt.handle, WidePtr(wide), SQL_NTS); }, &failure);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw Error(failure);
}

namespace {

struct Described {
  std::string name;
  std::optional<KindGroup> group;
};

std::vector<Described> Describe(SQLHSTMT stmt) {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) count = 0;
  std::vector<Described> columns;
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeColW(stmt, i, name, 256, &name_length, &sql_type, &size, &digits, &nullable);
    SQLWCHAR type_name[128] = {};
    SQLSMALLINT length = 0;
    SQLColAttributeW(stmt, i, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &length, nullptr);
    columns.push_back({NarrowZ(name, 256), OdbcKindGroup(sql_type, NarrowZ(type_name, 128))});
  }
  return columns;
}

// The names of `columns` whose bare name ("Id" of "B.Id") more than one has.
std::string ClashingNames(const std::vector<Described>& columns) {
  const auto bare = [](std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
  };
  std::string list;
  for (const Described& column : columns) {
    const auto same = std::count_if(columns.begin(), columns.end(), [&](const Described& other) {
      return EqualsNoCase(bare(other.name), bare(column.name));
    });
    if (same < 2) continue;
    if (!list.empty()) list += ", ";
    list += column.name;
  }
  return list.empty() ? "no two columns share a name" : list;
}

}  // namespace

std::vector<DriverFact> ConnectionState::Facts(const DriverProbe& probe) {
  if (dbc == SQL_NULL_HDBC) Open();
  std::vector<DriverFact> facts;
  facts.push_back({"driver_name", InfoText(dbc, SQL_DRIVER_NAME)});
  facts.push_back({"driver_version", InfoText(dbc, SQL_DRIVER_VER)});
  facts.push_back({"dbms_name", InfoText(dbc, SQL_DBMS_NAME)});
  facts.push_back({"dbms_version", InfoText(dbc, SQL_DBMS_VER)});
  facts.push_back({"bitness", std::to_string(sizeof(void*) * 8) + "-bit program"});
  std::string join;
  try {
    Statement stmt;
    RunProbe(stmt, probe.join_sql);
    join = ClashingNames(Describe(stmt.handle));
  } catch (const Error& error) {
    join = std::string("cannot tell: ") + error.what();
  }
  facts.push_back({"join_columns", join});
  if (probe.value_sql.empty()) return WithBehaviour(std::move(facts));
  std::string decimal = "no row to read";
  std::string date_time = "no row to read";
  try {
    Statement stmt;
    RunProbe(stmt, probe.value_sql);
    const std::vector<Described> columns = Describe(stmt.handle);
    const SQLRETURN rc = SQLFetch(stmt.handle);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw Error(Failure(SQL_HANDLE_STMT, stmt.handle));
    const auto read = [&](KindGroup group, std::string* out) {
      *out = "no such column in the query";
      for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].group != group) continue;
        if (rc == SQL_NO_DATA) {
          *out = "no row to read";
          return;
        }
        SQLWCHAR value[128] = {};
        SQLLEN indicator = 0;
        const SQLRETURN got = SQLGetData(stmt.handle, static_cast<SQLUSMALLINT>(i + 1), SQL_C_WCHAR,
                                         value, sizeof value, &indicator);
        if (!SQL_SUCCEEDED(got)) {
          *out = "cannot read: " + Failure(SQL_HANDLE_STMT, stmt.handle);
        } else {
          *out = indicator == SQL_NULL_DATA ? "null" : "\"" + NarrowZ(value, 128) + "\"";
        }
        return;
      }
    };
    // In column order: some drivers read columns only forwards.
    bool decimal_first = true;
    for (const Described& column : columns) {
      if (column.group == KindGroup::kDecimal) break;
      if (column.group == KindGroup::kDateTime) {
        decimal_first = false;
        break;
      }
    }
    if (decimal_first) {
      read(KindGroup::kDecimal, &decimal);
      read(KindGroup::kDateTime, &date_time);
    } else {
      read(KindGroup::kDateTime, &date_time);
      read(KindGroup::kDecimal, &decimal);
    }
  } catch (const Error& error) {
    decimal = date_time = std::string("cannot tell: ") + error.what();
  }
  facts.push_back({"decimal_text", decimal});
  facts.push_back({"date_time_text", date_time});
  return WithBehaviour(std::move(facts));
}

std::vector<DriverFact> ConnectionState::WithBehaviour(std::vector<DriverFact> facts) const {
  facts.push_back({"cursor_commit", CommitBehaviour(cursor_commit)});
  facts.push_back({"timeouts", std::string("statement timeout ") +
                                   (query_timeout_taken.value_or(false) ? "taken" : "not taken") +
                                   ", login timeout " + login_timeout +
                                   "; a lock is retried for VORTA_LOCK_TIMEOUT"});
  return facts;
}

}  // namespace vorta::odbc
