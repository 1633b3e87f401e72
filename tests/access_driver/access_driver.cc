// An ODBC driver for the tests that behaves as the Access driver documents,
// over SQLite files: it loads the SQLite ODBC driver, forwards every call to
// it and changes what the Access driver does differently. Each behaviour is
// on by default; a connection-string item (or the same item in the
// environment variable VORTA_ACCESS_DRIVER_OPTIONS) switches it off, so that
// a test can show what the program does with and without it:
//
//   Dbms=0           DBMS name and quote character of the SQLite driver, and
//                    no `select top N`
//   Types=0          the SQLite driver's types (no Access type reporting, no
//                    value conversion)
//   TrueMinusOne=0   a YESNO read as integer or text is 1, not -1
//   DecimalComma=0   a CURRENCY/DECIMAL read as text has a decimal point
//   JoinNames=0      a join's clashing columns keep their bare names
//   RefuseBigint=0   SQL_BIGINT parameters accepted
//   TextLimit=0      text parameters over 255 characters accepted
//   RefuseTimeouts=0 query and login timeouts and the row limit accepted
//   CloseOnCommit=0  a commit keeps the connection's cursors open
//   TopTies=1        `select top N` returns every row, as the Access driver's
//                    returns every row tied with the N-th (off by default:
//                    a SQLite file cannot say which rows tie)
//   AutocommitCloses=1  a write that commits itself (autocommit) also closes
//                    the connection's other cursors (off by default: the
//                    Access documentation does not say)
//   LockError=0      a locked database is waited for, not answered at once
//   LiteralPwd=0     PWD={...} is unquoted as any other item
//   DoubledLength=0  a long text read as ANSI reports its true length
//   Linked=a,b|*     these tables (or every table) are linked: type SYNONYM
//   LockNative=n     the native code of a lock error (default -3218)
//   Unicode=0        the wide entry points narrow their texts to one byte a
//                    character (the first 256, "?" beyond), as a driver
//                    manager maps Unicode calls to an ANSI driver
//
// Dbq= names the database file; a drive-letter path (a Windows program under
// Wine) is mapped to the host path through the Wine prefix. A database has
// a password when a file "<database>.password" lies beside it; PWD must then
// hold that text exactly, braces included. Values are read as the ODBC rules
// say: a value in braces runs to the lone closing brace, "}}" standing for
// "}", so it may hold ";", "=", "'" and "{".
//
// Unicode. The driver exports the wide (W) entry points besides the narrow
// ones, as the Access driver of Jet 4.0 and later does, so a driver manager
// hands it the program's UTF-16 whole: connect, prepare and execute,
// describe and column attributes, diagnostics, the catalog functions, and
// driver and connection information. Each converts its texts to UTF-8 and
// calls the narrow entry point; the file is then opened by its UTF-8 name,
// the Linux file name, given to the SQLite driver as a percent-encoded file
// URI (that driver ends a connection-string value at its first ";", braces
// or not). Texts going back are UTF-8 made UTF-16 (a byte that is not UTF-8
// taken as the code page's character of that number).
//
// Exact values. The SQLite driver hands every value over as SQLite's text
// of it, which for a REAL is 15 significant digits: the largest double
// reads back as infinity and a value near a rounding boundary is rounded
// twice. So for a result with converted columns (every Access kind but
// text and integers: DOUBLE and SINGLE, CURRENCY and DECIMAL, YESNO,
// DATETIME) the driver runs the same statement, with the same parameters,
// through SQLite's interface on the SQLite driver's own connection (reached
// through its connection handle, checked by its magic number and by the
// file it has open) right after the SQLite driver executed it. That driver
// reads a whole result at execute (StepAPI=0), so both reads see the same
// rows in the same order within the same transaction. Each value is kept
// as the text that reads back as the stored one: the shortest text of a
// REAL for a double or a day count, a REAL rounded from its binary value at
// the column's scale for a decimal, SQLite's own text otherwise. Each
// fetched value is checked against the SQLite driver's text of the same row
// (both are SQLite's), so a read that lost step fails loudly, and the
// Access rules (decimal comma, -1 for true, timestamps) apply to the exact
// value as before. Serving statements on SQLite's interface alone would
// also be exact, but would mean rewriting the parameters, the row arrays,
// the long-data reads, the catalog functions and the diagnostics that the
// SQLite driver provides, and the layer would then no longer be checked
// against a real ODBC driver's handling of them; the reading beside it
// costs a second read of each such result, in memory.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#ifndef VORTA_SQLITE_ODBC_DRIVER
#define VORTA_SQLITE_ODBC_DRIVER "libsqlite3odbc.so"
#endif

namespace {

constexpr const char* kPrefix = "[Microsoft][Controlador ODBC Microsoft Access] ";
// SQLite's result codes for a database another connection holds.
constexpr SQLINTEGER kSqliteBusy = 5;
constexpr SQLINTEGER kSqliteLocked = 6;

// ---------------------------------------------------------------------------
// The SQLite driver's entry points.

#define VORTA_INNER_FUNCTIONS(X) \
  X(SQLAllocHandle)              \
  X(SQLBindCol)                  \
  X(SQLBindParameter)            \
  X(SQLBrowseConnect)            \
  X(SQLBulkOperations)           \
  X(SQLCancel)                   \
  X(SQLCloseCursor)              \
  X(SQLColAttribute)             \
  X(SQLColumnPrivileges)         \
  X(SQLColumns)                  \
  X(SQLConnect)                  \
  X(SQLCopyDesc)                 \
  X(SQLDescribeCol)              \
  X(SQLDescribeParam)            \
  X(SQLDisconnect)               \
  X(SQLDriverConnect)            \
  X(SQLEndTran)                  \
  X(SQLExecDirect)               \
  X(SQLExecute)                  \
  X(SQLFetch)                    \
  X(SQLFetchScroll)              \
  X(SQLForeignKeys)              \
  X(SQLFreeHandle)               \
  X(SQLFreeStmt)                 \
  X(SQLGetConnectAttr)           \
  X(SQLGetCursorName)            \
  X(SQLGetData)                  \
  X(SQLGetDescField)             \
  X(SQLGetDescRec)               \
  X(SQLGetDiagField)             \
  X(SQLGetDiagRec)               \
  X(SQLGetEnvAttr)               \
  X(SQLGetInfo)                  \
  X(SQLGetStmtAttr)              \
  X(SQLGetTypeInfo)              \
  X(SQLMoreResults)              \
  X(SQLNativeSql)                \
  X(SQLNumParams)                \
  X(SQLNumResultCols)            \
  X(SQLParamData)                \
  X(SQLPrepare)                  \
  X(SQLPrimaryKeys)              \
  X(SQLProcedureColumns)         \
  X(SQLProcedures)               \
  X(SQLPutData)                  \
  X(SQLRowCount)                 \
  X(SQLSetConnectAttr)           \
  X(SQLSetCursorName)            \
  X(SQLSetDescField)             \
  X(SQLSetDescRec)               \
  X(SQLSetEnvAttr)               \
  X(SQLSetPos)                   \
  X(SQLSetStmtAttr)              \
  X(SQLSpecialColumns)           \
  X(SQLStatistics)               \
  X(SQLTablePrivileges)          \
  X(SQLTables)

struct Inner {
#define VORTA_MEMBER(name) decltype(&::name) name = nullptr;
  VORTA_INNER_FUNCTIONS(VORTA_MEMBER)
#undef VORTA_MEMBER
  bool loaded = false;
};

const Inner& In() {
  static const Inner inner = [] {
    Inner result;
    const char* path = std::getenv("VORTA_ACCESS_DRIVER_TARGET");
    void* library =
        dlopen(path != nullptr && *path ? path : VORTA_SQLITE_ODBC_DRIVER, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return result;
    result.loaded = true;
#define VORTA_LOAD(name)                                                        \
  result.name = reinterpret_cast<decltype(result.name)>(dlsym(library, #name)); \
  if (result.name == nullptr) result.loaded = false;
    VORTA_INNER_FUNCTIONS(VORTA_LOAD)
#undef VORTA_LOAD
    return result;
  }();
  return inner;
}

// ---------------------------------------------------------------------------
// Options, from the connection string and the environment.

struct Options {
  bool dbms = true, types = true, true_minus_one = true, decimal_comma = true, join_names = true,
       refuse_bigint = true, text_limit = true, refuse_timeouts = true, close_on_commit = true,
       lock_error = true, literal_pwd = true, doubled_length = true, autocommit_closes = false,
       top_ties = false, unicode = true;
  bool all_linked = false;
  std::set<std::string> linked;  // lower case
  SQLINTEGER lock_native = -3218;
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// Connection-string items, keys in lower case. With `literal_pwd`, a PWD
// value runs to the next ";" with its braces, as the Access driver reads it.
std::vector<std::pair<std::string, std::string>> Items(std::string_view text, bool literal_pwd) {
  std::vector<std::pair<std::string, std::string>> items;
  size_t at = 0;
  while (at < text.size()) {
    const size_t equals = text.find('=', at);
    if (equals == std::string_view::npos) break;
    const std::string key = Lower(Trim(text.substr(at, equals - at)));
    size_t value_at = equals + 1;
    std::string value;
    if (value_at < text.size() && text[value_at] == '{' && !(literal_pwd && key == "pwd")) {
      size_t i = value_at + 1;
      for (; i < text.size(); ++i) {
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            ++i;
            continue;
          }
          break;
        }
        value += text[i];
      }
      at = text.find(';', i);
    } else {
      const size_t end = text.find(';', value_at);
      value = std::string(text.substr(
          value_at, end == std::string_view::npos ? text.size() - value_at : end - value_at));
      if (key != "pwd") value = Trim(value);
      at = end;
    }
    items.emplace_back(key, value);
    if (at == std::string_view::npos) break;
    ++at;
  }
  return items;
}

void ApplyOption(Options& options, const std::string& key, const std::string& value) {
  const bool on = value != "0";
  static const std::map<std::string, bool Options::*> kSwitches = {
      {"dbms", &Options::dbms},
      {"types", &Options::types},
      {"trueminusone", &Options::true_minus_one},
      {"decimalcomma", &Options::decimal_comma},
      {"joinnames", &Options::join_names},
      {"refusebigint", &Options::refuse_bigint},
      {"textlimit", &Options::text_limit},
      {"refusetimeouts", &Options::refuse_timeouts},
      {"closeoncommit", &Options::close_on_commit},
      {"autocommitcloses", &Options::autocommit_closes},
      {"topties", &Options::top_ties},
      {"lockerror", &Options::lock_error},
      {"literalpwd", &Options::literal_pwd},
      {"doubledlength", &Options::doubled_length},
      {"unicode", &Options::unicode}};
  if (auto it = kSwitches.find(key); it != kSwitches.end()) {
    options.*(it->second) = on;
  } else if (key == "linked") {
    std::stringstream list(value);
    std::string name;
    while (std::getline(list, name, ',')) {
      name = Lower(Trim(name));
      if (name == "*") options.all_linked = true;
      if (!name.empty()) options.linked.insert(name);
    }
  } else if (key == "locknative") {
    options.lock_native = static_cast<SQLINTEGER>(std::strtol(value.c_str(), nullptr, 10));
  }
}

// ---------------------------------------------------------------------------
// Handles' state. The handles are the SQLite driver's own; this keeps what
// the Access behaviour needs beside them.

enum class Kind { kPlain, kBit, kDecimal, kDateTime, kDouble };

struct Column {
  std::string name;
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
  std::string type_name;
  Kind kind = Kind::kPlain;
  bool counter = false;
};

struct Binding {
  SQLSMALLINT c_type = 0;
  SQLPOINTER target = nullptr;
  SQLLEN length = 0;
  SQLLEN* indicator = nullptr;
  std::vector<char> shadow;  // the SQLite driver's text, kShadow bytes a row
  std::vector<SQLLEN> shadow_indicators;
};
constexpr SQLLEN kShadow = 96;

struct Parameter {
  SQLSMALLINT c_type = 0;
  SQLSMALLINT sql_type = 0;
  SQLPOINTER value = nullptr;
  SQLLEN* indicator = nullptr;
};

// One converted value of a row as SQLite holds it: `check` is the text the
// SQLite driver renders of it (SQLite's own), `exact` the text that reads
// back as the stored value.
struct ExactValue {
  bool null = false;
  std::string check;
  std::string exact;
};

struct Connection;

struct Statement {
  Connection* connection = nullptr;
  SQLHDBC dbc = SQL_NULL_HDBC;
  std::string sql;
  bool described = false;
  std::vector<Column> columns;
  std::map<SQLUSMALLINT, Binding> bindings;
  std::map<SQLUSMALLINT, Parameter> parameters;
  std::set<SQLUSMALLINT> read;  // converted columns already read by SQLGetData on this row
  bool tables_result = false;
  std::string inner_sql;  // as the SQLite driver was given it
  SQLULEN max_rows = 0;   // of `select top N`
  // The converted values of every row of the result, read through SQLite
  // at execute, and the first row of the current block among them.
  std::vector<std::vector<ExactValue>> exact;
  bool has_exact = false;
  size_t next_row = 0, block_row = 0;
  SQLULEN position = 0;  // SQLSetPos's row in the block, from 0
  SQLULEN fetched = 0;   // the SQLite driver's fetched-rows count
  SQLULEN* caller_fetched = nullptr;
};

struct Connection {
  Options options;
  std::set<SQLHSTMT> statements;
  bool autocommit = true;
  sqlite3* db = nullptr;  // the SQLite driver's connection
};

struct Diag {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
};

std::mutex state_mutex;
std::unordered_map<SQLHANDLE, std::unique_ptr<Connection>> connections;
std::unordered_map<SQLHANDLE, std::unique_ptr<Statement>> statements;
std::unordered_map<SQLHANDLE, std::vector<Diag>> diags;

Connection* ConnectionOf(SQLHANDLE dbc) {
  std::lock_guard lock(state_mutex);
  auto it = connections.find(dbc);
  return it == connections.end() ? nullptr : it->second.get();
}

Statement* StatementOf(SQLHANDLE stmt) {
  std::lock_guard lock(state_mutex);
  auto it = statements.find(stmt);
  return it == statements.end() ? nullptr : it->second.get();
}

const Options& OptionsOf(Statement* statement) {
  static const Options kDefaults;
  return statement != nullptr && statement->connection != nullptr ? statement->connection->options
                                                                  : kDefaults;
}

void ClearDiag(SQLHANDLE handle) {
  std::lock_guard lock(state_mutex);
  diags.erase(handle);
}

SQLRETURN Fail(SQLHANDLE handle, const char* state, const std::string& message,
               SQLINTEGER native = 0, SQLRETURN rc = SQL_ERROR) {
  std::lock_guard lock(state_mutex);
  diags[handle].push_back(Diag{state, native, kPrefix + message});
  return rc;
}

bool HasOwnDiag(SQLHANDLE handle) {
  std::lock_guard lock(state_mutex);
  auto it = diags.find(handle);
  return it != diags.end() && !it->second.empty();
}

// The SQLite driver's first diagnostic of `handle`.
std::optional<Diag> InnerDiag(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0};
  SQLCHAR message[1024] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(
          In().SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
    return std::nullopt;
  return Diag{reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(message)};
}

// A failure of the SQLite driver because the database is locked becomes the
// Access driver's immediate "currently locked" error.
SQLRETURN TranslateLock(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc, const Options& options) {
  if (rc != SQL_ERROR || !options.lock_error) return rc;
  const auto diag = InnerDiag(type, handle);
  if (!diag) return rc;
  const std::string message = Lower(diag->message);
  if (diag->native == kSqliteBusy || diag->native == kSqliteLocked ||
      message.find("locked") != std::string::npos || message.find("busy") != std::string::npos) {
    return Fail(handle, "HY000", "No se pudo actualizar; actualmente bloqueado.",
                options.lock_native);
  }
  // The SQLite driver gives a diagnostic once: it is kept for the caller.
  std::lock_guard lock(state_mutex);
  diags[handle].push_back(*diag);
  return rc;
}

// ---------------------------------------------------------------------------
// Writing results into the caller's buffers.

SQLRETURN PutString(SQLHANDLE handle, const std::string& text, SQLPOINTER buffer,
                    SQLLEN buffer_length, SQLLEN* length) {
  if (length != nullptr) *length = static_cast<SQLLEN>(text.size());
  if (buffer == nullptr || buffer_length <= 0) return SQL_SUCCESS;
  const size_t n = std::min(text.size(), static_cast<size_t>(buffer_length - 1));
  std::memcpy(buffer, text.data(), n);
  static_cast<char*>(buffer)[n] = '\0';
  if (n < text.size())
    return Fail(handle, "01004", "Datos de cadena truncados.", 0, SQL_SUCCESS_WITH_INFO);
  return SQL_SUCCESS;
}

SQLRETURN PutSmallString(SQLHANDLE handle, const std::string& text, SQLPOINTER buffer,
                         SQLSMALLINT buffer_length, SQLSMALLINT* length) {
  SQLLEN full = 0;
  const SQLRETURN rc = PutString(handle, text, buffer, buffer_length, &full);
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(full);
  return rc;
}

// ---------------------------------------------------------------------------
// Types.

struct TypeInfo {
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT digits;
  const char* name;
  Kind kind;
  bool counter = false;
};

// The Access type a SQLite column's declared type stands for.
std::optional<TypeInfo> AccessType(const std::string& declared) {
  static const std::regex kDeclared(
      R"(^\s*([a-z ]*?)\s*(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?\s*$)");
  std::smatch match;
  const std::string lower = Lower(declared);
  if (!std::regex_match(lower, match, kDeclared)) return std::nullopt;
  std::string base = match[1];
  if (base.find("primary key") != std::string::npos ||
      base.find("autoincrement") != std::string::npos)
    base = "counter";
  const bool has_size = match[2].matched;
  const SQLULEN size = has_size ? std::strtoul(match[2].str().c_str(), nullptr, 10) : 0;
  const SQLSMALLINT scale =
      match[3].matched ? static_cast<SQLSMALLINT>(std::atoi(match[3].str().c_str())) : 0;
  if (base == "integer" || base == "int" || base == "long")
    return TypeInfo{SQL_INTEGER, 10, 0, "INTEGER", Kind::kPlain};
  if (base == "counter") return TypeInfo{SQL_INTEGER, 10, 0, "COUNTER", Kind::kPlain, true};
  if (base == "short" || base == "smallint")
    return TypeInfo{SQL_SMALLINT, 5, 0, "SMALLINT", Kind::kPlain};
  if (base == "byte" || base == "tinyint") return TypeInfo{SQL_TINYINT, 3, 0, "BYTE", Kind::kPlain};
  if (base == "currency" || base == "money")
    return TypeInfo{SQL_NUMERIC, 19, 4, "CURRENCY", Kind::kDecimal};
  if (base == "decimal" || base == "numeric")
    return TypeInfo{SQL_NUMERIC, has_size ? size : 18, scale, "DECIMAL", Kind::kDecimal};
  if (base == "double" || base == "float")
    return TypeInfo{SQL_DOUBLE, 15, 0, "DOUBLE", Kind::kDouble};
  if (base == "single" || base == "real") return TypeInfo{SQL_REAL, 7, 0, "REAL", Kind::kDouble};
  if (base == "bit" || base == "yesno" || base == "boolean" || base == "logical")
    return TypeInfo{SQL_BIT, 1, 0, "BIT", Kind::kBit};
  if (base == "datetime" || base == "date" || base == "time" || base == "timestamp")
    return TypeInfo{SQL_TYPE_TIMESTAMP, 19, 0, "DATETIME", Kind::kDateTime};
  if ((base == "text" || base == "varchar" || base == "char" || base == "nvarchar" ||
       base == "nchar" || base == "character") &&
      has_size && size <= 255)
    return TypeInfo{SQL_WVARCHAR, size, 0, "VARCHAR", Kind::kPlain};
  if (base == "text" || base == "varchar" || base == "memo" || base == "longtext" ||
      base == "longchar" || base == "note" || base == "char" || base == "nvarchar")
    return TypeInfo{SQL_WLONGVARCHAR, 1073741823, 0, "LONGCHAR", Kind::kPlain};
  if (base == "guid") return TypeInfo{SQL_GUID, 36, 0, "GUID", Kind::kPlain};
  return std::nullopt;
}

// The FROM clause's aliases: table (lower case) -> alias as written.
std::map<std::string, std::string> Aliases(const std::string& sql) {
  static const std::regex kTable(
      R"((?:\bfrom|\bjoin|,)\s+[\[`]?(\w+)[\]`]?(?:\s+(?:as\s+)?[\[`]?(\w+)[\]`]?)?)",
      std::regex::icase);
  static const std::set<std::string> kKeywords = {"inner", "left",   "right", "outer", "join",
                                                  "on",    "where",  "order", "group", "cross",
                                                  "full",  "having", "union"};
  std::map<std::string, std::string> aliases;
  const size_t from = Lower(sql).find(" from ");
  if (from == std::string::npos) return aliases;
  const std::string tail = sql.substr(from);
  for (std::sregex_iterator it(tail.begin(), tail.end(), kTable), end; it != end; ++it) {
    const std::string table = (*it)[1];
    std::string alias = (*it)[2].matched ? (*it)[2].str() : table;
    if (kKeywords.count(Lower(alias))) alias = table;
    if (kKeywords.count(Lower(table))) continue;
    aliases.emplace(Lower(table), alias);
  }
  return aliases;
}

std::string InnerText(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field) {
  char text[512] = {0};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(
          In().SQLColAttribute(stmt, column, field, text, sizeof text, &length, nullptr)))
    return "";
  return text;
}

// The declared type of each column of `table` (lower-case names), as the
// file's schema has it: the SQLite driver reports type names without sizes.
// The schema keeps PRIMARY KEY apart from the type; a table's one INTEGER
// key numbers its rows, as a COUNTER does, and is declared so here.
std::map<std::string, std::string> DeclaredTypes(SQLHDBC dbc, const std::string& table) {
  std::map<std::string, std::string> types;
  std::vector<std::string> keys;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(In().SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return types;
  std::string quoted;
  for (char c : table) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  std::string sql = "pragma table_info('" + quoted + "')";
  if (SQL_SUCCEEDED(In().SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS))) {
    while (SQL_SUCCEEDED(In().SQLFetch(stmt))) {
      char name[256] = {0}, type[256] = {0};
      SQLLEN indicator = 0;
      SQLINTEGER key = 0;
      In().SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &indicator);
      In().SQLGetData(stmt, 3, SQL_C_CHAR, type, sizeof type, &indicator);
      if (indicator == SQL_NULL_DATA) type[0] = '\0';
      In().SQLGetData(stmt, 6, SQL_C_SLONG, &key, 0, &indicator);
      types[Lower(name)] = type;
      if (indicator != SQL_NULL_DATA && key != 0) keys.push_back(Lower(name));
    }
  }
  In().SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (keys.size() == 1 && Lower(types[keys[0]]) == "integer") types[keys[0]] += " PRIMARY KEY";
  return types;
}

// Describes the result's columns as the Access driver would, once per result.
void Describe(SQLHSTMT stmt, Statement* statement) {
  if (statement->described) return;
  statement->described = true;
  statement->columns.clear();
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(In().SQLNumResultCols(stmt, &count))) return;
  const Options& options = OptionsOf(statement);
  std::vector<std::string> tables;
  std::map<std::string, std::map<std::string, std::string>> schemas;
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    Column column;
    SQLCHAR name[512] = {0};
    SQLSMALLINT name_length = 0;
    In().SQLDescribeCol(stmt, i, name, sizeof name, &name_length, &column.type, &column.size,
                        &column.digits, &column.nullable);
    column.name = reinterpret_cast<char*>(name);
    column.type_name = InnerText(stmt, i, SQL_DESC_TYPE_NAME);
    const std::string table = InnerText(stmt, i, SQL_DESC_BASE_TABLE_NAME);
    if (options.types && !statement->tables_result) {
      std::string declared = column.type_name;
      if (!table.empty()) {
        auto& schema = schemas[Lower(table)];
        if (schema.empty()) schema = DeclaredTypes(statement->dbc, table);
        auto it = schema.find(Lower(InnerText(stmt, i, SQL_DESC_BASE_COLUMN_NAME)));
        if (it != schema.end() && !it->second.empty()) declared = it->second;
      }
      if (auto info = AccessType(declared)) {
        column.type = info->type;
        column.size = info->size;
        column.digits = info->digits;
        column.type_name = info->name;
        column.kind = info->kind;
        column.counter = info->counter;
      }
    }
    tables.push_back(table);
    statement->columns.push_back(column);
  }
  if (!options.join_names) return;
  std::map<std::string, int> seen;
  for (const Column& column : statement->columns) ++seen[Lower(column.name)];
  const auto aliases = Aliases(statement->sql);
  for (size_t i = 0; i < statement->columns.size(); ++i) {
    Column& column = statement->columns[i];
    if (seen[Lower(column.name)] < 2 || tables[i].empty()) continue;
    auto alias = aliases.find(Lower(tables[i]));
    column.name = (alias == aliases.end() ? tables[i] : alias->second) + "." + column.name;
  }
}

const Column* ColumnOf(SQLHSTMT stmt, Statement* statement, SQLUSMALLINT number) {
  if (statement == nullptr) return nullptr;
  Describe(stmt, statement);
  if (number == 0 || number > statement->columns.size()) return nullptr;
  return &statement->columns[number - 1];
}

// ---------------------------------------------------------------------------
// Values. The SQLite driver gives each converted column as its stored text
// ("1", "12.5", "45351.5729166667", "2024-03-01 13:45:00"); these give it
// the form the Access driver gives the caller's type.

struct Stamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
};

bool IsNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0';
}

// Days since 1899-12-30, rounded to the millisecond.
Stamp FromDays(double days) {
  const int64_t total_ms = static_cast<int64_t>(std::llround(days * 86400000.0));
  int64_t day = total_ms >= 0 ? total_ms / 86400000 : -((-total_ms + 86399999) / 86400000);
  const int64_t ms = total_ms - day * 86400000;
  // Civil date from days since 1970-01-01 (1899-12-30 is day -25569).
  int64_t z = day - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Stamp stamp;
  stamp.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  stamp.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  stamp.year = static_cast<int>(yoe + era * 400 + (stamp.month <= 2 ? 1 : 0));
  stamp.hour = static_cast<int>(ms / 3600000);
  stamp.minute = static_cast<int>(ms / 60000 % 60);
  stamp.second = static_cast<int>(ms / 1000 % 60);
  stamp.millis = static_cast<int>(ms % 1000);
  return stamp;
}

double ToDays(const Stamp& s) {
  const int y = s.year - (s.month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (s.month + (s.month > 2 ? -3 : 9)) + 2) / 5 + s.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const double days = era * 146097.0 + doe - 719468 + 25569;
  return days +
         (s.hour * 3600000.0 + s.minute * 60000.0 + s.second * 1000.0 + s.millis) / 86400000.0;
}

std::optional<Stamp> ParseStamp(const std::string& text) {
  if (IsNumber(text)) return FromDays(std::strtod(text.c_str(), nullptr));
  Stamp s;
  char separator = ' ';
  char fraction[16] = {0};
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d.%9[0-9]", &s.year, &s.month,
                            &s.day, &separator, &s.hour, &s.minute, &s.second, fraction);
  if (n < 3 || s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31) return std::nullopt;
  if (n >= 8) {
    std::string digits = std::string(fraction) + "000";
    s.millis = std::atoi(digits.substr(0, 3).c_str());
  }
  return s;
}

std::string StampText(const Stamp& s) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", s.year, s.month, s.day, s.hour,
                s.minute, s.second);
  std::string result = text;
  if (s.millis != 0) {
    std::snprintf(text, sizeof text, ".%03d", s.millis);
    result += text;
  }
  return result;
}

// The shortest text that reads back as `value`, bit for bit.
std::string ShortestText(double value) {
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// An exact decimal: sign, digits of the unscaled value at `scale`.
__extension__ typedef unsigned __int128 Wide;

struct Decimal {
  bool negative = false;
  std::string digits;  // no sign, no point, at least one digit
  int scale = 0;
};

std::optional<Decimal> ParseDecimal(const std::string& text, int scale) {
  std::string plain = text;
  if (plain.find_first_of("eE") != std::string::npos) {
    if (!IsNumber(plain)) return std::nullopt;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", scale + 2, std::strtod(plain.c_str(), nullptr));
    plain = buffer;
  }
  static const std::regex kPlain(R"(^\s*([+-]?)(\d*)(?:\.(\d*))?\s*$)");
  std::smatch match;
  if (!std::regex_match(plain, match, kPlain) || (match[2].length() == 0 && match[3].length() == 0))
    return std::nullopt;
  Decimal decimal;
  decimal.negative = match[1] == "-";
  decimal.scale = scale;
  std::string whole = match[2];
  std::string fraction = match[3];
  const bool round_up = static_cast<int>(fraction.size()) > scale && fraction[scale] >= '5';
  fraction.resize(scale, '0');
  decimal.digits = whole + fraction;
  if (decimal.digits.empty()) decimal.digits = "0";
  if (round_up) {
    int i = static_cast<int>(decimal.digits.size()) - 1;
    for (; i >= 0 && decimal.digits[i] == '9'; --i) decimal.digits[i] = '0';
    if (i < 0)
      decimal.digits.insert(decimal.digits.begin(), '1');
    else
      ++decimal.digits[i];
  }
  decimal.digits.erase(0,
                       std::min(decimal.digits.find_first_not_of('0'), decimal.digits.size() - 1));
  if (decimal.digits == "0") decimal.negative = false;
  return decimal;
}

std::string DecimalText(const Decimal& decimal, char point) {
  std::string digits = decimal.digits;
  if (static_cast<int>(digits.size()) <= decimal.scale)
    digits.insert(0, decimal.scale + 1 - digits.size(), '0');
  std::string text = decimal.negative ? "-" : "";
  text += digits.substr(0, digits.size() - decimal.scale);
  if (decimal.scale > 0) text += point + digits.substr(digits.size() - decimal.scale);
  return text;
}

SQLSMALLINT DefaultCType(const Column& column) {
  switch (column.kind) {
    case Kind::kBit:
      return SQL_C_BIT;
    case Kind::kDateTime:
      return SQL_C_TYPE_TIMESTAMP;
    case Kind::kDouble:
      return SQL_C_DOUBLE;
    default:
      return SQL_C_CHAR;
  }
}

SQLLEN FixedSize(SQLSMALLINT c_type) {
  switch (c_type) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_NUMERIC:
      return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
      return sizeof(SQL_DATE_STRUCT);
    default:
      return 0;
  }
}

template <typename T>
void Store(SQLPOINTER target, T value) {
  std::memcpy(target, &value, sizeof value);
}

SQLRETURN PutText(SQLHANDLE handle, const std::string& text, SQLSMALLINT c_type, SQLPOINTER target,
                  SQLLEN length, SQLLEN* indicator) {
  if (c_type == SQL_C_WCHAR) {
    const size_t units = text.size();  // converted values are ASCII
    if (indicator != nullptr) *indicator = static_cast<SQLLEN>(units * sizeof(SQLWCHAR));
    const size_t room = length >= static_cast<SQLLEN>(sizeof(SQLWCHAR))
                            ? static_cast<size_t>(length) / sizeof(SQLWCHAR) - 1
                            : 0;
    const size_t n = std::min(units, room);
    if (target != nullptr && length >= static_cast<SQLLEN>(sizeof(SQLWCHAR))) {
      auto* out = static_cast<SQLWCHAR*>(target);
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<SQLWCHAR>(static_cast<unsigned char>(text[i]));
      out[n] = 0;
    }
    if (n < units)
      return Fail(handle, "01004", "Datos de cadena truncados.", 0, SQL_SUCCESS_WITH_INFO);
    return SQL_SUCCESS;
  }
  return PutString(handle, text, target, length, indicator);
}

SQLRETURN PutInteger(SQLHANDLE handle, int64_t value, SQLSMALLINT c_type, SQLPOINTER target,
                     SQLLEN length, SQLLEN* indicator) {
  if (indicator != nullptr && FixedSize(c_type) > 0) *indicator = FixedSize(c_type);
  switch (c_type) {
    case SQL_C_BIT:
      Store<unsigned char>(target, value != 0);
      return SQL_SUCCESS;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      Store<signed char>(target, static_cast<signed char>(value));
      return SQL_SUCCESS;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      Store<SQLSMALLINT>(target, static_cast<SQLSMALLINT>(value));
      return SQL_SUCCESS;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      Store<SQLINTEGER>(target, static_cast<SQLINTEGER>(value));
      return SQL_SUCCESS;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      Store<SQLBIGINT>(target, value);
      return SQL_SUCCESS;
    case SQL_C_DOUBLE:
      Store<double>(target, static_cast<double>(value));
      return SQL_SUCCESS;
    case SQL_C_FLOAT:
      Store<float>(target, static_cast<float>(value));
      return SQL_SUCCESS;
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      return PutText(handle, std::to_string(value), c_type, target, length, indicator);
    default:
      return Fail(handle, "07006", "Infracción del atributo de tipo de datos restringido.");
  }
}

// Converts the stored text of a converted column to the caller's type.
SQLRETURN Convert(SQLHANDLE handle, const Column& column, const Options& options,
                  const std::string& raw, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN length,
                  SQLLEN* indicator) {
  if (c_type == SQL_C_DEFAULT) c_type = DefaultCType(column);
  const auto invalid = [&] {
    return Fail(handle, "22018",
                "Valor de carácter no válido para la especificación de conversión.");
  };
  switch (column.kind) {
    case Kind::kBit: {
      if (!IsNumber(raw)) return invalid();
      const bool value = std::strtod(raw.c_str(), nullptr) != 0;
      if (c_type == SQL_C_BIT) return PutInteger(handle, value, c_type, target, length, indicator);
      return PutInteger(handle, value ? (options.true_minus_one ? -1 : 1) : 0, c_type, target,
                        length, indicator);
    }
    case Kind::kDecimal: {
      const auto decimal = ParseDecimal(raw, column.digits);
      if (!decimal) return invalid();
      if (c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR)
        return PutText(handle, DecimalText(*decimal, options.decimal_comma ? ',' : '.'), c_type,
                       target, length, indicator);
      if (c_type == SQL_C_NUMERIC) {
        SQL_NUMERIC_STRUCT numeric{};
        numeric.precision = static_cast<SQLCHAR>(column.size);
        numeric.scale = static_cast<SQLSCHAR>(column.digits);
        numeric.sign = decimal->negative ? 0 : 1;
        // The unscaled value, little-endian in 16 bytes.
        Wide value = 0;
        for (char digit : decimal->digits) value = value * 10 + static_cast<unsigned>(digit - '0');
        for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
          numeric.val[i] = static_cast<SQLCHAR>(value & 0xff);
          value >>= 8;
        }
        if (indicator != nullptr) *indicator = sizeof numeric;
        Store(target, numeric);
        return SQL_SUCCESS;
      }
      const double value = std::strtod(DecimalText(*decimal, '.').c_str(), nullptr);
      if (c_type == SQL_C_DOUBLE || c_type == SQL_C_FLOAT) {
        if (indicator != nullptr) *indicator = FixedSize(c_type);
        if (c_type == SQL_C_DOUBLE)
          Store(target, value);
        else
          Store(target, static_cast<float>(value));
        return SQL_SUCCESS;
      }
      return PutInteger(handle, static_cast<int64_t>(value), c_type, target, length, indicator);
    }
    case Kind::kDateTime: {
      const auto stamp = ParseStamp(raw);
      if (!stamp) return invalid();
      switch (c_type) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
          return PutText(handle, StampText(*stamp), c_type, target, length, indicator);
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_TIMESTAMP: {
          SQL_TIMESTAMP_STRUCT ts{};
          ts.year = static_cast<SQLSMALLINT>(stamp->year);
          ts.month = static_cast<SQLUSMALLINT>(stamp->month);
          ts.day = static_cast<SQLUSMALLINT>(stamp->day);
          ts.hour = static_cast<SQLUSMALLINT>(stamp->hour);
          ts.minute = static_cast<SQLUSMALLINT>(stamp->minute);
          ts.second = static_cast<SQLUSMALLINT>(stamp->second);
          ts.fraction = static_cast<SQLUINTEGER>(stamp->millis) * 1000000u;
          if (indicator != nullptr) *indicator = sizeof ts;
          Store(target, ts);
          return SQL_SUCCESS;
        }
        case SQL_C_TYPE_DATE:
        case SQL_C_DATE: {
          SQL_DATE_STRUCT date{static_cast<SQLSMALLINT>(stamp->year),
                               static_cast<SQLUSMALLINT>(stamp->month),
                               static_cast<SQLUSMALLINT>(stamp->day)};
          if (indicator != nullptr) *indicator = sizeof date;
          Store(target, date);
          return SQL_SUCCESS;
        }
        case SQL_C_DOUBLE:
          if (indicator != nullptr) *indicator = sizeof(double);
          Store(target, ToDays(*stamp));
          return SQL_SUCCESS;
        default:
          return Fail(handle, "07006", "Infracción del atributo de tipo de datos restringido.");
      }
    }
    case Kind::kDouble: {
      double value = 0;
      const char* end = raw.data() + raw.size();
      const auto parsed = std::from_chars(raw.data(), end, value);
      if (parsed.ec != std::errc() || parsed.ptr != end) return invalid();
      switch (c_type) {
        case SQL_C_DOUBLE:
          if (indicator != nullptr) *indicator = sizeof(double);
          Store(target, value);
          return SQL_SUCCESS;
        case SQL_C_FLOAT:
          if (indicator != nullptr) *indicator = sizeof(float);
          Store(target, static_cast<float>(value));
          return SQL_SUCCESS;
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
          return PutText(handle, ShortestText(value), c_type, target, length, indicator);
        default:
          if (!(std::fabs(value) < 9.2e18))
            return Fail(handle, "22003", "Valor numérico fuera del intervalo.");
          return PutInteger(handle, static_cast<int64_t>(value), c_type, target, length, indicator);
      }
    }
    case Kind::kPlain:
      break;
  }
  return invalid();
}

bool Converted(const Column* column, const Options& options) {
  return column != nullptr && options.types && column->kind != Kind::kPlain;
}

// ---------------------------------------------------------------------------
// SQL text.

// `select top N` as the SQLite driver takes it: without "top N", and N as
// the statement's row limit.
std::string WithoutTop(const std::string& sql, SQLULEN* rows) {
  static const std::regex kTop(R"(^(\s*select\s+(?:distinct\s+)?)top\s+(\d+)\s+)",
                               std::regex::icase);
  std::smatch match;
  *rows = 0;
  if (!std::regex_search(sql, match, kTop)) return sql;
  *rows = std::strtoul(match[2].str().c_str(), nullptr, 10);
  return match[1].str() + sql.substr(match[0].length());
}

std::string SqlText(SQLCHAR* text, SQLINTEGER length) {
  if (text == nullptr) return "";
  if (length == SQL_NTS) return reinterpret_cast<char*>(text);
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length));
}

void Reset(Statement* statement, const std::string& sql) {
  statement->sql = sql;
  statement->inner_sql = sql;
  statement->max_rows = 0;
  statement->described = false;
  statement->columns.clear();
  statement->read.clear();
  statement->tables_result = false;
  statement->exact.clear();
  statement->has_exact = false;
}

bool IsTextType(SQLSMALLINT sql_type) {
  return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR || sql_type == SQL_WCHAR ||
         sql_type == SQL_WVARCHAR;
}

SQLRETURN CheckTextParameters(SQLHSTMT stmt, Statement* statement) {
  if (!OptionsOf(statement).text_limit) return SQL_SUCCESS;
  for (const auto& [number, parameter] : statement->parameters) {
    if (parameter.value == nullptr || !IsTextType(parameter.sql_type)) continue;
    const SQLLEN indicator = parameter.indicator != nullptr ? *parameter.indicator : SQL_NTS;
    if (indicator == SQL_NULL_DATA || indicator == SQL_DEFAULT_PARAM) continue;
    size_t characters = 0;
    if (parameter.c_type == SQL_C_WCHAR) {
      const auto* units = static_cast<const SQLWCHAR*>(parameter.value);
      const size_t count = indicator == SQL_NTS ? std::char_traits<SQLWCHAR>::length(units)
                                                : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
      for (size_t i = 0; i < count; ++i)
        if (units[i] < 0xdc00 || units[i] > 0xdfff) ++characters;
    } else {
      const auto* bytes = static_cast<const unsigned char*>(parameter.value);
      const size_t count = indicator == SQL_NTS ? std::strlen(reinterpret_cast<const char*>(bytes))
                                                : static_cast<size_t>(indicator);
      for (size_t i = 0; i < count; ++i)
        if ((bytes[i] & 0xc0) != 0x80) ++characters;
    }
    if (characters > 255)
      return Fail(stmt, "22001",
                  "Datos de cadena truncados a la derecha en el parámetro " +
                      std::to_string(number) + " (más de 255 caracteres).");
  }
  return SQL_SUCCESS;
}

void CloseCursors(Connection* connection) {
  std::vector<SQLHSTMT> handles;
  {
    std::lock_guard lock(state_mutex);
    handles.assign(connection->statements.begin(), connection->statements.end());
  }
  for (SQLHSTMT stmt : handles) In().SQLFreeStmt(stmt, SQL_CLOSE);
}

// ---------------------------------------------------------------------------
// Exact values, read through SQLite beside the SQLite driver.

// The SQLite driver's connection handle begins so (libsqliteodbc 0.9998):
// its SQLite connection is reached through it, checked by the handle's
// magic number and by the file that connection has open.
struct InnerConnectionHead {
  int magic;
  void* environment;
  void* next;
  sqlite3* sqlite;
};
constexpr int kInnerConnectionMagic = 0x53544144;

sqlite3* InnerDatabase(SQLHDBC dbc, const std::string& path) {
  const auto* head = static_cast<const InnerConnectionHead*>(dbc);
  if (head == nullptr || head->magic != kInnerConnectionMagic || head->sqlite == nullptr)
    return nullptr;
  const char* file = sqlite3_db_filename(head->sqlite, "main");
  char open[PATH_MAX], given[PATH_MAX];
  if (file == nullptr || realpath(file, open) == nullptr ||
      realpath(path.c_str(), given) == nullptr || std::strcmp(open, given) != 0)
    return nullptr;
  return head->sqlite;
}

std::string LostStep(const std::string& what) {
  return "La lectura exacta de SQLite no sigue al controlador SQLite (" + what + ").";
}

// Binds the statement's parameters, as the SQLite driver was given them.
bool BindExact(sqlite3_stmt* query, const Statement& statement, std::string* problem) {
  for (const auto& [number, parameter] : statement.parameters) {
    const int at = number;
    const SQLLEN indicator = parameter.indicator != nullptr ? *parameter.indicator : SQL_NTS;
    int rc = SQLITE_OK;
    if (indicator == SQL_NULL_DATA || parameter.value == nullptr) {
      rc = sqlite3_bind_null(query, at);
    } else if (parameter.c_type == SQL_C_SLONG || parameter.c_type == SQL_C_LONG) {
      SQLINTEGER value = 0;
      std::memcpy(&value, parameter.value, sizeof value);
      rc = sqlite3_bind_int64(query, at, value);
    } else if (parameter.c_type == SQL_C_SBIGINT) {
      SQLBIGINT value = 0;
      std::memcpy(&value, parameter.value, sizeof value);
      rc = sqlite3_bind_int64(query, at, value);
    } else if (parameter.c_type == SQL_C_DOUBLE) {
      double value = 0;
      std::memcpy(&value, parameter.value, sizeof value);
      rc = sqlite3_bind_double(query, at, value);
    } else if (parameter.c_type == SQL_C_CHAR) {
      const auto* text = static_cast<const char*>(parameter.value);
      const size_t bytes =
          indicator == SQL_NTS ? std::strlen(text) : static_cast<size_t>(indicator);
      rc = sqlite3_bind_text(query, at, text, static_cast<int>(bytes), SQLITE_TRANSIENT);
    } else if (parameter.c_type == SQL_C_WCHAR) {
      const auto* units = static_cast<const SQLWCHAR*>(parameter.value);
      const size_t bytes = indicator == SQL_NTS
                               ? std::char_traits<SQLWCHAR>::length(units) * sizeof(SQLWCHAR)
                               : static_cast<size_t>(indicator);
      rc = sqlite3_bind_text16(query, at, units, static_cast<int>(bytes), SQLITE_TRANSIENT);
    } else {
      *problem =
          "parámetro " + std::to_string(number) + " de tipo C " + std::to_string(parameter.c_type);
      return false;
    }
    if (rc != SQLITE_OK) {
      *problem = "parámetro " + std::to_string(number) + ": " + sqlite3_errstr(rc);
      return false;
    }
  }
  return true;
}

ExactValue ExactOf(sqlite3_stmt* query, int index, const Column& column) {
  ExactValue value;
  const int storage = sqlite3_column_type(query, index);
  if (storage == SQLITE_NULL) {
    value.null = true;
    return value;
  }
  if (storage == SQLITE_FLOAT) {
    const double real = sqlite3_column_double(query, index);
    if (column.kind == Kind::kDecimal) {
      // Rounded from the binary value at the column's scale (ties to even).
      char text[400];
      std::snprintf(text, sizeof text, "%.*f", static_cast<int>(column.digits), real);
      value.exact = text;
    } else {
      value.exact = ShortestText(real);
    }
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, index));
  value.check.assign(text != nullptr ? text : "",
                     static_cast<size_t>(sqlite3_column_bytes(query, index)));
  if (storage != SQLITE_FLOAT) value.exact = value.check;
  return value;
}

// After a successful execute: when the result has converted columns, runs
// the statement again on the SQLite driver's own connection through
// SQLite's interface and keeps the stored value of each converted column of
// every row (up to the row limit).
SQLRETURN ReadExact(SQLHSTMT stmt, Statement* statement, SQLRETURN rc) {
  statement->exact.clear();
  statement->has_exact = false;
  statement->next_row = statement->block_row = 0;
  statement->position = 0;
  Connection* connection = statement->connection;
  if (!SQL_SUCCEEDED(rc) || connection == nullptr || connection->db == nullptr) return rc;
  Describe(stmt, statement);
  if (std::none_of(statement->columns.begin(), statement->columns.end(), [&](const Column& c) {
        return connection->options.types && c.kind != Kind::kPlain;
      }))
    return rc;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(connection->db, statement->inner_sql.c_str(), -1, &query, nullptr) !=
      SQLITE_OK)
    return Fail(stmt, "HY000", LostStep(sqlite3_errmsg(connection->db)));
  std::string problem;
  if (sqlite3_column_count(query) != static_cast<int>(statement->columns.size()))
    problem = "otro número de columnas";
  else
    BindExact(query, *statement, &problem);
  int step = SQLITE_DONE;
  while (problem.empty() &&
         (statement->max_rows == 0 || statement->exact.size() < statement->max_rows) &&
         (step = sqlite3_step(query)) == SQLITE_ROW) {
    std::vector<ExactValue>& row = statement->exact.emplace_back(statement->columns.size());
    for (size_t i = 0; i < statement->columns.size(); ++i)
      if (statement->columns[i].kind != Kind::kPlain)
        row[i] = ExactOf(query, static_cast<int>(i), statement->columns[i]);
  }
  const bool locked = problem.empty() && (step == SQLITE_BUSY || step == SQLITE_LOCKED);
  if (problem.empty() && step != SQLITE_ROW && step != SQLITE_DONE)
    problem = sqlite3_errmsg(connection->db);
  sqlite3_finalize(query);
  if (!problem.empty()) {
    // The result is given up whole: the SQLite driver's rows too.
    statement->exact.clear();
    In().SQLFreeStmt(stmt, SQL_CLOSE);
    // Another connection took the file between the two reads: the lock
    // error the SQLite driver's own read would have met.
    if (locked && connection->options.lock_error)
      return Fail(stmt, "HY000", "No se pudo actualizar; actualmente bloqueado.",
                  connection->options.lock_native);
    return Fail(stmt, "HY000", LostStep(problem));
  }
  statement->has_exact = true;
  return rc;
}

// Whether the SQLite driver's text of a value (`given`, cut to its buffer)
// is SQLite's text of the value read beside it.
bool SameValue(const std::string& given, const ExactValue& value) {
  if (given == value.check) return true;
  if (value.check.size() >= static_cast<size_t>(kShadow) - 1)
    return given == value.check.substr(0, given.size());
  double a = 0, b = 0;
  const auto one = std::from_chars(given.data(), given.data() + given.size(), a);
  const auto two = std::from_chars(value.check.data(), value.check.data() + value.check.size(), b);
  return one.ec == std::errc() && two.ec == std::errc() && one.ptr == given.data() + given.size() &&
         two.ptr == value.check.data() + value.check.size() && a == b;
}

// The stored value of column `number` of the block's row `row`, for the
// SQLite driver's text `given` (null: `null_given`) of it; nullptr when
// the statement reads no exact values. Fails when the two disagree.
const ExactValue* ExactAt(SQLHSTMT stmt, Statement* statement, SQLULEN row, SQLUSMALLINT number,
                          bool null_given, const std::string& given, SQLRETURN* failure) {
  if (!statement->has_exact) return nullptr;
  const size_t at = statement->block_row + row;
  if (at >= statement->exact.size() || number == 0 || number > statement->exact[at].size()) {
    *failure = Fail(stmt, "HY000", LostStep("la fila " + std::to_string(at + 1) + " falta"));
    return nullptr;
  }
  const ExactValue& value = statement->exact[at][number - 1];
  if (value.null != null_given || (!value.null && !SameValue(given, value))) {
    *failure = Fail(stmt, "HY000",
                    LostStep("fila " + std::to_string(at + 1) + ", columna " +
                             std::to_string(number) + ": '" + given + "' y '" + value.check + "'"));
    return nullptr;
  }
  return &value;
}

// After a fetch: the block's first row among the rows read at execute.
void AdvanceBlock(Statement* statement, SQLRETURN rc) {
  statement->read.clear();
  statement->position = 0;
  if (statement->caller_fetched != nullptr && rc != SQL_ERROR)
    *statement->caller_fetched = SQL_SUCCEEDED(rc) ? statement->fetched : 0;
  if (!SQL_SUCCEEDED(rc)) return;
  if (statement->fetched == 0) statement->fetched = 1;
  statement->block_row = statement->next_row;
  statement->next_row += statement->fetched;
}

// Makes the shadow buffers of the converted bound columns hold `rows` rows.
void PrepareShadows(SQLHSTMT stmt, Statement* statement) {
  if (statement->bindings.empty()) return;
  SQLULEN rows = 1;
  In().SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &rows, 0, nullptr);
  if (rows == 0) rows = 1;
  for (auto& [number, binding] : statement->bindings) {
    if (binding.shadow_indicators.size() >= rows) continue;
    binding.shadow.assign(rows * kShadow, 0);
    binding.shadow_indicators.assign(rows, 0);
    In().SQLBindCol(stmt, number, SQL_C_CHAR, binding.shadow.data(), kShadow,
                    binding.shadow_indicators.data());
  }
}

// Converts the fetched rows of the converted bound columns into the
// caller's buffers.
SQLRETURN FillBindings(SQLHSTMT stmt, Statement* statement, SQLRETURN rc) {
  if (!SQL_SUCCEEDED(rc) || statement->bindings.empty()) return rc;
  const SQLULEN rows = statement->fetched;
  const Options& options = OptionsOf(statement);
  SQLRETURN result = rc;
  for (auto& [number, binding] : statement->bindings) {
    const Column* column = ColumnOf(stmt, statement, number);
    if (column == nullptr) continue;
    SQLSMALLINT c_type = binding.c_type == SQL_C_DEFAULT ? DefaultCType(*column) : binding.c_type;
    const SQLLEN stride = FixedSize(c_type) > 0 ? FixedSize(c_type) : binding.length;
    for (SQLULEN row = 0; row < rows && row < binding.shadow_indicators.size(); ++row) {
      SQLLEN* indicator = binding.indicator != nullptr ? binding.indicator + row : nullptr;
      const bool null = binding.shadow_indicators[row] == SQL_NULL_DATA;
      std::string raw = null ? "" : std::string(binding.shadow.data() + row * kShadow);
      SQLRETURN failure = SQL_SUCCESS;
      if (const ExactValue* exact = ExactAt(stmt, statement, row, number, null, raw, &failure))
        raw = exact->exact;
      if (failure == SQL_ERROR) return failure;
      if (null) {
        if (indicator != nullptr) *indicator = SQL_NULL_DATA;
        continue;
      }
      auto* target = static_cast<char*>(binding.target) + row * stride;
      const SQLRETURN one =
          Convert(stmt, *column, options, raw, c_type, target, binding.length, indicator);
      if (one == SQL_ERROR) return one;
      if (one == SQL_SUCCESS_WITH_INFO) result = SQL_SUCCESS_WITH_INFO;
    }
  }
  return result;
}

SQLRETURN ListTables(SQLHSTMT stmt, Statement* statement, const std::string& pattern,
                     const std::string& types) {
  const Options& options = OptionsOf(statement);
  auto quote = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  std::string linked = "0";
  if (options.all_linked) {
    linked = "1";
  } else if (!options.linked.empty()) {
    linked = "lower(name) in (";
    bool first = true;
    for (const std::string& name : options.linked) {
      linked += (first ? "" : ",") + quote(name);
      first = false;
    }
    linked += ")";
  }
  const std::string type =
      "case when type = 'view' then 'VIEW' when " + linked + " then 'SYNONYM' else 'TABLE' end";
  std::string sql =
      "select * from (select null as TABLE_CAT, null as TABLE_SCHEM, name as TABLE_NAME, " + type +
      " as TABLE_TYPE, null as REMARKS from sqlite_master where type in "
      "('table','view') and name not like 'sqlite\\_%' escape '\\')";
  std::vector<std::string> conditions;
  if (!pattern.empty() && pattern != "%")
    conditions.push_back("TABLE_NAME like " + quote(pattern) + " escape '\\'");
  if (!types.empty() && types != "%") {
    std::string list;
    std::stringstream split(types);
    std::string one;
    while (std::getline(split, one, ',')) {
      one.erase(std::remove(one.begin(), one.end(), '\''), one.end());
      one = Trim(one);
      for (char& c : one) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!one.empty()) list += (list.empty() ? "" : ",") + quote(one);
    }
    conditions.push_back("TABLE_TYPE in (" + (list.empty() ? "''" : list) + ")");
  }
  for (size_t i = 0; i < conditions.size(); ++i)
    sql += (i == 0 ? " where " : " and ") + conditions[i];
  sql += " order by TABLE_TYPE, TABLE_NAME";
  Reset(statement, sql);
  statement->tables_result = true;
  return In().SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
}

// The host path of a path a Windows program gives (under Wine): a drive
// letter is the Wine prefix's device link.
std::string HostPath(const std::string& path) {
  if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
      (path[2] != '\\' && path[2] != '/'))
    return path;
  std::string rest = path.substr(3);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  std::string prefix;
  if (const char* wine = std::getenv("WINEPREFIX"); wine != nullptr && *wine) {
    prefix = wine;
  } else if (const char* home = std::getenv("HOME"); home != nullptr) {
    prefix = std::string(home) + "/.wine";
  }
  const std::string device = prefix + "/dosdevices/" +
                             static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))) +
                             ":";
  struct stat info {};
  if (!prefix.empty() && stat(device.c_str(), &info) == 0) return device + "/" + rest;
  if (std::tolower(static_cast<unsigned char>(path[0])) == 'z') return "/" + rest;
  return path;
}

// `path` as a SQLite file URI: every byte but the unreserved ones and "/"
// percent-encoded.
std::string FileUri(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      uri += escaped;
    }
  }
  return uri;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// The entry points.

#define VORTA_FORWARD(name, handle, params, args) \
  extern "C" SQLRETURN SQL_API name params {      \
    ClearDiag(handle);                            \
    return In().name args;                        \
  }

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  if (!In().loaded) return SQL_ERROR;
  if (input != SQL_NULL_HANDLE) ClearDiag(input);
  const SQLRETURN rc = In().SQLAllocHandle(type, input, output);
  if (!SQL_SUCCEEDED(rc) || output == nullptr) return rc;
  std::lock_guard lock(state_mutex);
  if (type == SQL_HANDLE_DBC) {
    connections[*output] = std::make_unique<Connection>();
  } else if (type == SQL_HANDLE_STMT) {
    auto statement = std::make_unique<Statement>();
    statement->dbc = input;
    // The driver's fetched-rows count is always kept here, the caller's
    // pointer (if any) given a copy: a block's rows are then known.
    In().SQLSetStmtAttr(*output, SQL_ATTR_ROWS_FETCHED_PTR, &statement->fetched, 0);
    auto it = connections.find(input);
    if (it != connections.end()) {
      statement->connection = it->second.get();
      it->second->statements.insert(*output);
    }
    statements[*output] = std::move(statement);
  }
  return rc;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  const SQLRETURN rc = In().SQLFreeHandle(type, handle);
  if (!SQL_SUCCEEDED(rc)) return rc;
  std::lock_guard lock(state_mutex);
  diags.erase(handle);
  if (type == SQL_HANDLE_DBC) {
    connections.erase(handle);
  } else if (type == SQL_HANDLE_STMT) {
    auto it = statements.find(handle);
    if (it != statements.end() && it->second->connection != nullptr)
      it->second->connection->statements.erase(handle);
    statements.erase(handle);
  }
  return rc;
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  ClearDiag(stmt);
  if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (Statement* statement = StatementOf(stmt)) {
    if (option == SQL_UNBIND) statement->bindings.clear();
    if (option == SQL_RESET_PARAMS) statement->parameters.clear();
  }
  return In().SQLFreeStmt(stmt, option);
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT in_length,
                                   SQLCHAR* out, SQLSMALLINT out_max, SQLSMALLINT* out_length,
                                   SQLUSMALLINT completion) {
  ClearDiag(dbc);
  Connection* connection = ConnectionOf(dbc);
  if (connection == nullptr) return SQL_INVALID_HANDLE;
  const std::string text = in == nullptr          ? ""
                           : in_length == SQL_NTS ? std::string(reinterpret_cast<char*>(in))
                                                  : std::string(reinterpret_cast<char*>(in),
                                                                static_cast<size_t>(in_length));
  Options& options = connection->options;
  options = Options();
  if (const char* extra = std::getenv("VORTA_ACCESS_DRIVER_OPTIONS"))
    for (const auto& [key, value] : Items(extra, false)) ApplyOption(options, key, value);
  for (const auto& [key, value] : Items(text, false))
    if (key != "pwd") ApplyOption(options, key, value);
  std::string dbq;
  std::optional<std::string> password;
  for (const auto& [key, value] : Items(text, options.literal_pwd)) {
    if (key == "dbq") dbq = HostPath(value);
    if (key == "pwd") password = value;
  }
  if (dbq.empty())
    return Fail(dbc, "IM007", "No se especificó ningún archivo de base de datos (Dbq=).");
  if (!FileExists(dbq))
    return Fail(dbc, "HY024", "No se pudo encontrar el archivo '" + dbq + "'.", -1811);
  std::ifstream sidecar(dbq + ".password", std::ios::binary);
  if (sidecar) {
    std::string expected((std::istreambuf_iterator<char>(sidecar)),
                         std::istreambuf_iterator<char>());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r'))
      expected.pop_back();
    if (!password || *password != expected)
      return Fail(dbc, "HY000", "No es una contraseña válida.", -1905);
  }
  // The SQLite driver: the file as it is, and a locked database answered at
  // once (its own busy wait otherwise).
  // The file as a URI (the SQLite driver ends a value at the first ";",
  // braces or not), StepAPI=0: the driver reads a result's rows at
  // execute, when the exact values are read beside it.
  std::string inner = "Database=" + FileUri(dbq) + ";NoCreat=1;StepAPI=0;Timeout=" +
                      std::string(options.lock_error ? "1" : "100000");
  const SQLRETURN rc = In().SQLDriverConnect(dbc, window, reinterpret_cast<SQLCHAR*>(inner.data()),
                                             SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) return rc;
  connection->db = InnerDatabase(dbc, dbq);
  if (connection->db == nullptr) {
    In().SQLDisconnect(dbc);
    return Fail(dbc, "HY000",
                "El controlador de prueba no alcanza la conexión SQLite de '" + dbq + "'.");
  }
  // The caller gets back its own string, without the password.
  std::string completed;
  for (const auto& [key, value] : Items(text, options.literal_pwd))
    if (key != "pwd") completed += key + "=" + value + ";";
  (void)completion;
  PutSmallString(dbc, completed, out, out_max, out_length);
  return rc;
}

VORTA_FORWARD(SQLConnect, dbc,
              (SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsn_length, SQLCHAR* user,
               SQLSMALLINT user_length, SQLCHAR* password, SQLSMALLINT password_length),
              (dbc, dsn, dsn_length, user, user_length, password, password_length))
VORTA_FORWARD(SQLBrowseConnect, dbc,
              (SQLHDBC dbc, SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT out_max,
               SQLSMALLINT* out_length),
              (dbc, in, in_length, out, out_max, out_length))
SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
  ClearDiag(dbc);
  const SQLRETURN rc = In().SQLDisconnect(dbc);
  if (Connection* connection = ConnectionOf(dbc); connection != nullptr && SQL_SUCCEEDED(rc))
    connection->db = nullptr;
  return rc;
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                             SQLSMALLINT* out_length) {
  ClearDiag(dbc);
  Connection* connection = ConnectionOf(dbc);
  const bool access = connection != nullptr && connection->options.dbms;
  const auto small = [&](SQLUSMALLINT number) -> SQLRETURN {
    if (value != nullptr) Store(value, number);
    if (out_length != nullptr) *out_length = sizeof number;
    return SQL_SUCCESS;
  };
  const auto whole = [&](SQLUINTEGER number) -> SQLRETURN {
    if (value != nullptr) Store(value, number);
    if (out_length != nullptr) *out_length = sizeof number;
    return SQL_SUCCESS;
  };
  if (access) {
    switch (type) {
      case SQL_DBMS_NAME:
        return PutSmallString(dbc, "ACCESS", value, length, out_length);
      case SQL_DBMS_VER:
        return PutSmallString(dbc, "04.00.0000", value, length, out_length);
      case SQL_IDENTIFIER_QUOTE_CHAR:
        return PutSmallString(dbc, "`", value, length, out_length);
      case SQL_DRIVER_NAME:
        return PutSmallString(dbc, "libvorta-access-odbc.so", value, length, out_length);
      case SQL_DRIVER_VER:
        return PutSmallString(dbc, "01.00.0000", value, length, out_length);
      case SQL_IDENTIFIER_CASE:
        return small(SQL_IC_MIXED);
      case SQL_MAX_CONCURRENT_ACTIVITIES:
        return small(0);
      case SQL_DEFAULT_TXN_ISOLATION:
      case SQL_TXN_ISOLATION_OPTION:
        return whole(SQL_TXN_READ_COMMITTED);
      default:
        break;
    }
  }
  if (connection != nullptr && connection->options.close_on_commit &&
      (type == SQL_CURSOR_COMMIT_BEHAVIOR || type == SQL_CURSOR_ROLLBACK_BEHAVIOR))
    return small(SQL_CB_CLOSE);
  return In().SQLGetInfo(dbc, type, value, length, out_length);
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER length) {
  ClearDiag(dbc);
  Connection* connection = ConnectionOf(dbc);
  if (connection != nullptr && connection->options.refuse_timeouts &&
      (attribute == SQL_ATTR_LOGIN_TIMEOUT || attribute == SQL_ATTR_QUERY_TIMEOUT))
    return Fail(dbc, "HYC00", "Característica opcional no implementada.");
  const SQLRETURN rc = In().SQLSetConnectAttr(dbc, attribute, value, length);
  if (SQL_SUCCEEDED(rc) && connection != nullptr && attribute == SQL_ATTR_AUTOCOMMIT) {
    const bool on = reinterpret_cast<SQLULEN>(value) == SQL_AUTOCOMMIT_ON;
    // Turning autocommit on commits the open transaction.
    if (on && !connection->autocommit && connection->options.close_on_commit)
      CloseCursors(connection);
    connection->autocommit = on;
  }
  return rc;
}

VORTA_FORWARD(SQLGetConnectAttr, dbc,
              (SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
               SQLINTEGER* out_length),
              (dbc, attribute, value, length, out_length))

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  ClearDiag(handle);
  Connection* connection = type == SQL_HANDLE_DBC ? ConnectionOf(handle) : nullptr;
  const Options options = connection != nullptr ? connection->options : Options();
  const SQLRETURN rc =
      TranslateLock(type, handle, In().SQLEndTran(type, handle, completion), options);
  if (SQL_SUCCEEDED(rc) && connection != nullptr && options.close_on_commit)
    CloseCursors(connection);
  return rc;
}

VORTA_FORWARD(SQLSetEnvAttr, env,
              (SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length),
              (env, attribute, value, length))
VORTA_FORWARD(SQLGetEnvAttr, env,
              (SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
               SQLINTEGER* out_length),
              (env, attribute, value, length, out_length))

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER length) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  if (OptionsOf(statement).refuse_timeouts &&
      (attribute == SQL_ATTR_QUERY_TIMEOUT || attribute == SQL_ATTR_MAX_ROWS))
    return Fail(stmt, "HYC00", "Característica opcional no implementada.");
  if (statement != nullptr && attribute == SQL_ATTR_ROWS_FETCHED_PTR) {
    statement->caller_fetched = static_cast<SQLULEN*>(value);
    return SQL_SUCCESS;
  }
  return In().SQLSetStmtAttr(stmt, attribute, value, length);
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER length, SQLINTEGER* out_length) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  if (statement != nullptr && attribute == SQL_ATTR_ROWS_FETCHED_PTR) {
    if (value != nullptr) Store(value, statement->caller_fetched);
    if (out_length != nullptr) *out_length = sizeof(SQLULEN*);
    return SQL_SUCCESS;
  }
  return In().SQLGetStmtAttr(stmt, attribute, value, length, out_length);
}

namespace {
SQLRETURN PrepareTop(SQLHSTMT stmt, Statement* statement, std::string* sql) {
  if (!OptionsOf(statement).dbms) return SQL_SUCCESS;
  SQLULEN rows = 0;
  *sql = WithoutTop(*sql, &rows);
  if (OptionsOf(statement).top_ties) rows = 0;  // no limit
  statement->inner_sql = *sql;
  statement->max_rows = rows;
  return In().SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(rows), 0);
}
}  // namespace

SQLRETURN SQL_API SQLPrepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  if (statement == nullptr) return In().SQLPrepare(stmt, text, length);
  std::string sql = SqlText(text, length);
  Reset(statement, sql);
  PrepareTop(stmt, statement, &sql);
  return TranslateLock(SQL_HANDLE_STMT, stmt,
                       In().SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS),
                       OptionsOf(statement));
}

namespace {
// With AutocommitCloses=1, a write that committed itself closes the other
// cursors of its connection, as a commit does.
SQLRETURN AfterAutocommit(SQLHSTMT stmt, Statement* statement, SQLRETURN rc) {
  Connection* connection = statement->connection;
  if (!SQL_SUCCEEDED(rc) || connection == nullptr || !connection->options.autocommit_closes ||
      !connection->autocommit)
    return rc;
  static const std::regex kWrite(R"(^\s*(insert|update|delete)\b)", std::regex::icase);
  if (!std::regex_search(statement->sql, kWrite)) return rc;
  std::vector<SQLHSTMT> others;
  {
    std::lock_guard lock(state_mutex);
    for (SQLHSTMT other : connection->statements) {
      if (other != stmt) others.push_back(other);
    }
  }
  for (SQLHSTMT other : others) In().SQLFreeStmt(other, SQL_CLOSE);
  return rc;
}
}  // namespace

SQLRETURN SQL_API SQLExecute(SQLHSTMT stmt) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  if (statement == nullptr) return In().SQLExecute(stmt);
  if (CheckTextParameters(stmt, statement) == SQL_ERROR) return SQL_ERROR;
  statement->read.clear();
  return AfterAutocommit(
      stmt, statement,
      ReadExact(stmt, statement,
                TranslateLock(SQL_HANDLE_STMT, stmt, In().SQLExecute(stmt), OptionsOf(statement))));
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  if (statement == nullptr) return In().SQLExecDirect(stmt, text, length);
  if (CheckTextParameters(stmt, statement) == SQL_ERROR) return SQL_ERROR;
  std::string sql = SqlText(text, length);
  Reset(statement, sql);
  PrepareTop(stmt, statement, &sql);
  return AfterAutocommit(
      stmt, statement,
      ReadExact(
          stmt, statement,
          TranslateLock(SQL_HANDLE_STMT, stmt,
                        In().SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS),
                        OptionsOf(statement))));
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io,
                                   SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN size,
                                   SQLSMALLINT digits, SQLPOINTER value, SQLLEN length,
                                   SQLLEN* indicator) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  const Options& options = OptionsOf(statement);
  if (options.refuse_bigint && sql_type == SQL_BIGINT)
    return Fail(stmt, "HYC00", "Característica opcional no implementada.");
  if (statement != nullptr) {
    statement->parameters[number] = Parameter{c_type, sql_type, value, indicator};
  }
  return In().SQLBindParameter(stmt, number, io, c_type, sql_type, size, digits, value, length,
                               indicator);
}

VORTA_FORWARD(SQLNumParams, stmt, (SQLHSTMT stmt, SQLSMALLINT* count), (stmt, count))
VORTA_FORWARD(SQLDescribeParam, stmt,
              (SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size,
               SQLSMALLINT* digits, SQLSMALLINT* nullable),
              (stmt, number, type, size, digits, nullable))
VORTA_FORWARD(SQLParamData, stmt, (SQLHSTMT stmt, SQLPOINTER* value), (stmt, value))
VORTA_FORWARD(SQLPutData, stmt, (SQLHSTMT stmt, SQLPOINTER data, SQLLEN length),
              (stmt, data, length))
VORTA_FORWARD(SQLNumResultCols, stmt, (SQLHSTMT stmt, SQLSMALLINT* count), (stmt, count))
VORTA_FORWARD(SQLRowCount, stmt, (SQLHSTMT stmt, SQLLEN* count), (stmt, count))
VORTA_FORWARD(SQLCancel, stmt, (SQLHSTMT stmt), (stmt))
VORTA_FORWARD(SQLCloseCursor, stmt, (SQLHSTMT stmt), (stmt))
VORTA_FORWARD(SQLMoreResults, stmt, (SQLHSTMT stmt), (stmt))
VORTA_FORWARD(SQLNativeSql, dbc,
              (SQLHDBC dbc, SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out, SQLINTEGER out_max,
               SQLINTEGER* out_length),
              (dbc, in, in_length, out, out_max, out_length))
VORTA_FORWARD(SQLGetCursorName, stmt,
              (SQLHSTMT stmt, SQLCHAR* name, SQLSMALLINT length, SQLSMALLINT* out_length),
              (stmt, name, length, out_length))
VORTA_FORWARD(SQLSetCursorName, stmt, (SQLHSTMT stmt, SQLCHAR* name, SQLSMALLINT length),
              (stmt, name, length))
SQLRETURN SQL_API SQLSetPos(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT operation,
                            SQLUSMALLINT lock) {
  ClearDiag(stmt);
  const SQLRETURN rc = In().SQLSetPos(stmt, row, operation, lock);
  Statement* statement = StatementOf(stmt);
  if (SQL_SUCCEEDED(rc) && statement != nullptr && operation == SQL_POSITION && row > 0) {
    statement->position = row - 1;
    statement->read.clear();
  }
  return rc;
}
VORTA_FORWARD(SQLBulkOperations, stmt, (SQLHSTMT stmt, SQLSMALLINT operation), (stmt, operation))

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT stmt, SQLUSMALLINT number, SQLCHAR* name,
                                 SQLSMALLINT name_max, SQLSMALLINT* name_length, SQLSMALLINT* type,
                                 SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  const Column* column = ColumnOf(stmt, statement, number);
  if (column == nullptr)
    return In().SQLDescribeCol(stmt, number, name, name_max, name_length, type, size, digits,
                               nullable);
  if (type != nullptr) *type = column->type;
  if (size != nullptr) *size = column->size;
  if (digits != nullptr) *digits = column->digits;
  if (nullable != nullptr) *nullable = column->nullable;
  return PutSmallString(stmt, column->name, name, name_max, name_length);
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT stmt, SQLUSMALLINT number, SQLUSMALLINT field,
                                  SQLPOINTER text, SQLSMALLINT text_max, SQLSMALLINT* text_length,
                                  SQLLEN* numeric) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  const Column* column = ColumnOf(stmt, statement, number);
  if (column != nullptr) {
    const auto put = [&](SQLLEN value) -> SQLRETURN {
      if (numeric != nullptr) *numeric = value;
      return SQL_SUCCESS;
    };
    switch (field) {
      case SQL_DESC_TYPE:
      case SQL_DESC_CONCISE_TYPE:  // also SQL_COLUMN_TYPE
        return put(column->type);
      case SQL_DESC_LENGTH:
      case SQL_DESC_PRECISION:
      case SQL_COLUMN_LENGTH:
      case SQL_COLUMN_PRECISION:
        return put(static_cast<SQLLEN>(column->size));
      case SQL_DESC_SCALE:
      case SQL_COLUMN_SCALE:
        return put(column->digits);
      case SQL_DESC_AUTO_UNIQUE_VALUE:
        return put(column->counter ? SQL_TRUE : SQL_FALSE);
      case SQL_DESC_TYPE_NAME:
        return PutSmallString(stmt, column->type_name, text, text_max, text_length);
      case SQL_DESC_NAME:
      case SQL_DESC_LABEL:
      case SQL_COLUMN_NAME:
        return PutSmallString(stmt, column->name, text, text_max, text_length);
      default:
        break;
    }
  }
  return In().SQLColAttribute(stmt, number, field, text, text_max, text_length, numeric);
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT c_type,
                             SQLPOINTER target, SQLLEN length, SQLLEN* indicator) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  if (statement != nullptr) statement->bindings.erase(number);
  const Column* column = ColumnOf(stmt, statement, number);
  if (target == nullptr || !Converted(column, OptionsOf(statement)))
    return In().SQLBindCol(stmt, number, c_type, target, length, indicator);
  Binding& binding = statement->bindings[number];
  binding.c_type = c_type;
  binding.target = target;
  binding.length = length;
  binding.indicator = indicator;
  PrepareShadows(stmt, statement);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  if (statement == nullptr) return In().SQLFetch(stmt);
  PrepareShadows(stmt, statement);
  statement->fetched = 0;
  const SQLRETURN rc =
      TranslateLock(SQL_HANDLE_STMT, stmt, In().SQLFetch(stmt), OptionsOf(statement));
  AdvanceBlock(statement, rc);
  return FillBindings(stmt, statement, rc);
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT stmt, SQLSMALLINT orientation, SQLLEN offset) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  if (statement == nullptr) return In().SQLFetchScroll(stmt, orientation, offset);
  PrepareShadows(stmt, statement);
  statement->fetched = 0;
  const SQLRETURN rc = TranslateLock(
      SQL_HANDLE_STMT, stmt, In().SQLFetchScroll(stmt, orientation, offset), OptionsOf(statement));
  AdvanceBlock(statement, rc);
  return FillBindings(stmt, statement, rc);
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT c_type,
                             SQLPOINTER target, SQLLEN length, SQLLEN* indicator) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  const Column* column = ColumnOf(stmt, statement, number);
  const Options& options = OptionsOf(statement);
  if (Converted(column, options)) {
    if (statement->read.count(number)) return SQL_NO_DATA;
    char raw[kShadow] = {0};
    SQLLEN raw_indicator = 0;
    const SQLRETURN rc = In().SQLGetData(stmt, number, SQL_C_CHAR, raw, sizeof raw, &raw_indicator);
    if (!SQL_SUCCEEDED(rc)) return rc;
    statement->read.insert(number);
    std::string value = raw_indicator == SQL_NULL_DATA ? "" : raw;
    SQLRETURN failure = SQL_SUCCESS;
    if (const ExactValue* exact = ExactAt(stmt, statement, statement->position, number,
                                          raw_indicator == SQL_NULL_DATA, value, &failure))
      value = exact->exact;
    if (failure == SQL_ERROR) return failure;
    if (raw_indicator == SQL_NULL_DATA) {
      if (indicator == nullptr) return Fail(stmt, "22002", "Se requiere una variable indicadora.");
      *indicator = SQL_NULL_DATA;
      return SQL_SUCCESS;
    }
    return Convert(stmt, *column, options, value, c_type, target, length, indicator);
  }
  const SQLRETURN rc = In().SQLGetData(stmt, number, c_type, target, length, indicator);
  // A long text read as ANSI reports twice its length beyond 510 characters.
  if (SQL_SUCCEEDED(rc) && options.doubled_length && column != nullptr &&
      column->type == SQL_WLONGVARCHAR && c_type == SQL_C_CHAR && indicator != nullptr &&
      *indicator > 510)
    *indicator *= 2;
  return rc;
}

SQLRETURN SQL_API SQLTables(SQLHSTMT stmt, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                            SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                            SQLSMALLINT table_length, SQLCHAR* type, SQLSMALLINT type_length) {
  ClearDiag(stmt);
  Statement* statement = StatementOf(stmt);
  if (statement == nullptr)
    return In().SQLTables(stmt, catalog, catalog_length, schema, schema_length, table, table_length,
                          type, type_length);
  return ListTables(stmt, statement, SqlText(table, table_length), SqlText(type, type_length));
}

#define VORTA_CATALOG(name, params, args)    \
  SQLRETURN SQL_API name params {            \
    ClearDiag(stmt);                         \
    if (Statement* st = StatementOf(stmt)) { \
      Reset(st, "");                         \
      st->tables_result = true;              \
    }                                        \
    return In().name args;                   \
  }

VORTA_CATALOG(SQLColumns,
              (SQLHSTMT stmt, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
               SQLSMALLINT tl, SQLCHAR* col, SQLSMALLINT coll),
              (stmt, c, cl, s, sl, t, tl, col, coll))
VORTA_CATALOG(SQLStatistics,
              (SQLHSTMT stmt, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
               SQLSMALLINT tl, SQLUSMALLINT unique, SQLUSMALLINT reserved),
              (stmt, c, cl, s, sl, t, tl, unique, reserved))
VORTA_CATALOG(SQLPrimaryKeys,
              (SQLHSTMT stmt, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
               SQLSMALLINT tl),
              (stmt, c, cl, s, sl, t, tl))
VORTA_CATALOG(SQLSpecialColumns,
              (SQLHSTMT stmt, SQLUSMALLINT id, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s,
               SQLSMALLINT sl, SQLCHAR* t, SQLSMALLINT tl, SQLUSMALLINT scope,
               SQLUSMALLINT nullable),
              (stmt, id, c, cl, s, sl, t, tl, scope, nullable))
VORTA_CATALOG(SQLForeignKeys,
              (SQLHSTMT stmt, SQLCHAR* pc, SQLSMALLINT pcl, SQLCHAR* ps, SQLSMALLINT psl,
               SQLCHAR* pt, SQLSMALLINT ptl, SQLCHAR* fc, SQLSMALLINT fcl, SQLCHAR* fs,
               SQLSMALLINT fsl, SQLCHAR* ft, SQLSMALLINT ftl),
              (stmt, pc, pcl, ps, psl, pt, ptl, fc, fcl, fs, fsl, ft, ftl))
VORTA_CATALOG(SQLGetTypeInfo, (SQLHSTMT stmt, SQLSMALLINT type), (stmt, type))
VORTA_CATALOG(SQLColumnPrivileges,
              (SQLHSTMT stmt, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
               SQLSMALLINT tl, SQLCHAR* col, SQLSMALLINT coll),
              (stmt, c, cl, s, sl, t, tl, col, coll))
VORTA_CATALOG(SQLTablePrivileges,
              (SQLHSTMT stmt, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* t,
               SQLSMALLINT tl),
              (stmt, c, cl, s, sl, t, tl))
VORTA_CATALOG(SQLProcedures,
              (SQLHSTMT stmt, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* p,
               SQLSMALLINT pl),
              (stmt, c, cl, s, sl, p, pl))
VORTA_CATALOG(SQLProcedureColumns,
              (SQLHSTMT stmt, SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* s, SQLSMALLINT sl, SQLCHAR* p,
               SQLSMALLINT pl, SQLCHAR* col, SQLSMALLINT coll),
              (stmt, c, cl, s, sl, p, pl, col, coll))

VORTA_FORWARD(SQLGetDescField, desc,
              (SQLHDESC desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
               SQLINTEGER length, SQLINTEGER* out_length),
              (desc, record, field, value, length, out_length))
VORTA_FORWARD(SQLSetDescField, desc,
              (SQLHDESC desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
               SQLINTEGER length),
              (desc, record, field, value, length))
VORTA_FORWARD(SQLGetDescRec, desc,
              (SQLHDESC desc, SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT name_max,
               SQLSMALLINT* name_length, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
               SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable),
              (desc, record, name, name_max, name_length, type, subtype, length, precision, scale,
               nullable))
VORTA_FORWARD(SQLSetDescRec, desc,
              (SQLHDESC desc, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subtype,
               SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
               SQLLEN* out_length, SQLLEN* indicator),
              (desc, record, type, subtype, length, precision, scale, data, out_length, indicator))
VORTA_FORWARD(SQLCopyDesc, source, (SQLHDESC source, SQLHDESC target), (source, target))

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                SQLSMALLINT message_max, SQLSMALLINT* message_length) {
  std::optional<Diag> diag;
  bool own = false;
  {
    std::lock_guard lock(state_mutex);
    auto it = diags.find(handle);
    if (it != diags.end() && !it->second.empty()) {
      own = true;
      if (record >= 1 && static_cast<size_t>(record) <= it->second.size())
        diag = it->second[record - 1];
    }
  }
  if (!own)
    return In().SQLGetDiagRec(type, handle, record, state, native, message, message_max,
                              message_length);
  if (!diag) return SQL_NO_DATA;
  if (state != nullptr) std::memcpy(state, diag->state.c_str(), 6);
  if (native != nullptr) *native = diag->native;
  SQLLEN full = 0;
  const std::string& text = diag->message;
  if (message_length != nullptr) *message_length = static_cast<SQLSMALLINT>(text.size());
  if (message != nullptr && message_max > 0) {
    const size_t n = std::min(text.size(), static_cast<size_t>(message_max - 1));
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
    full = static_cast<SQLLEN>(n);
  }
  return full < static_cast<SQLLEN>(text.size()) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                  SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT length,
                                  SQLSMALLINT* out_length) {
  if (!HasOwnDiag(handle))
    return In().SQLGetDiagField(type, handle, record, field, value, length, out_length);
  std::optional<Diag> diag;
  SQLINTEGER count = 0;
  {
    std::lock_guard lock(state_mutex);
    const auto& list = diags[handle];
    count = static_cast<SQLINTEGER>(list.size());
    if (record >= 1 && record <= count) diag = list[record - 1];
  }
  switch (field) {
    case SQL_DIAG_NUMBER:
      if (value != nullptr) Store(value, count);
      return SQL_SUCCESS;
    case SQL_DIAG_RETURNCODE:
      if (value != nullptr) Store<SQLRETURN>(value, SQL_ERROR);
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT:
      if (value != nullptr) Store<SQLLEN>(value, 0);
      return SQL_SUCCESS;
    default:
      break;
  }
  if (!diag) return SQL_NO_DATA;
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return PutSmallString(handle, diag->state, value, length, out_length);
    case SQL_DIAG_NATIVE:
      if (value != nullptr) Store(value, diag->native);
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
      return PutSmallString(handle, diag->message, value, length, out_length);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return PutSmallString(handle, "ODBC 3.0", value, length, out_length);
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      return PutSmallString(handle, "", value, length, out_length);
    default:
      return SQL_ERROR;
  }
}

}  // extern "C"

namespace {

// ---------------------------------------------------------------------------
// Wide texts: the W entry points take and give UTF-16; the rest of the
// driver, and the SQLite driver beneath, UTF-8. With Unicode=0 the W entry
// points narrow as a driver manager maps Unicode to an ANSI driver: one byte
// per character of the code page's first 256, "?" beyond.

std::string Narrow(const SQLWCHAR* text, SQLINTEGER units, bool unicode) {
  std::string out;
  if (text == nullptr) return out;
  const size_t count = units == SQL_NTS ? std::char_traits<SQLWCHAR>::length(text)
                                        : static_cast<size_t>(std::max<SQLINTEGER>(units, 0));
  for (size_t i = 0; i < count; ++i) {
    char32_t c = text[i];
    if (!unicode) {
      out += c <= 0xff ? static_cast<char>(c) : '?';
      continue;
    }
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < count && text[i + 1] >= 0xdc00 &&
        text[i + 1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      ++i;
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// UTF-16 of a driver text: UTF-8 where it is valid, a byte that is not
// taken as the code page's character of that number (an ANSI text).
std::u16string Widen(const std::string& text) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = bytes[i];
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xf0 ? 4
                          : lead >= 0xe0 ? 3
                          : lead >= 0xc2 ? 2
                                         : 0;
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (bytes[i + k] & 0xc0) == 0x80;
    char32_t c = lead;
    if (valid && length > 1) {
      c = lead & (0x7f >> length);
      for (size_t k = 1; k < length; ++k) c = (c << 6) | (bytes[i + k] & 0x3f);
      valid = !(length == 3 && (c < 0x800 || (c >= 0xd800 && c < 0xe000))) &&
              !(length == 4 && (c < 0x10000 || c > 0x10ffff));
    }
    if (!valid) {
      out += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

// Writes `text` into a wide buffer of `room` units (terminator included);
// the full length, in units, goes to `units`.
SQLRETURN PutWide(SQLHANDLE handle, const std::string& text, SQLPOINTER buffer, SQLLEN room,
                  SQLLEN* units, bool post = true) {
  const std::u16string wide = Widen(text);
  if (units != nullptr) *units = static_cast<SQLLEN>(wide.size());
  if (buffer == nullptr || room <= 0) return SQL_SUCCESS;
  const size_t n = std::min(wide.size(), static_cast<size_t>(room - 1));
  auto* out = static_cast<SQLWCHAR*>(buffer);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<SQLWCHAR>(wide[i]);
  out[n] = 0;
  if (n == wide.size()) return SQL_SUCCESS;
  // A diagnostic read gets no diagnostic of its own: the records read stay.
  if (!post) return SQL_SUCCESS_WITH_INFO;
  return Fail(handle, "01004", "Datos de cadena truncados.", 0, SQL_SUCCESS_WITH_INFO);
}

// PutWide for the lengths of SQLSMALLINT, in units or in bytes.
SQLRETURN PutWideSmall(SQLHANDLE handle, const std::string& text, SQLPOINTER buffer,
                       SQLSMALLINT room, SQLSMALLINT* length, bool bytes, bool post = true) {
  const SQLLEN scale = bytes ? static_cast<SQLLEN>(sizeof(SQLWCHAR)) : 1;
  SQLLEN units = 0;
  const SQLRETURN rc = PutWide(handle, text, buffer, room / scale, &units, post);
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(units * scale);
  return rc;
}

// What a narrow entry point gives (`call(buffer, size, length)`): a text
// (`is_text`) given as UTF-16 into `buffer` of `room` bytes, its length in
// bytes; anything else as it is.
template <typename Call>
SQLRETURN WideFromNarrow(bool is_text, SQLHANDLE handle, SQLPOINTER buffer, SQLSMALLINT room,
                         SQLSMALLINT* length, bool post, Call call) {
  if (!is_text) return call(buffer, room, length);
  char narrow[4096] = {0};
  SQLSMALLINT narrow_length = 0;
  const SQLRETURN rc = call(narrow, static_cast<SQLSMALLINT>(sizeof narrow), &narrow_length);
  if (!SQL_SUCCEEDED(rc)) return rc;
  const SQLRETURN put = PutWideSmall(handle, narrow, buffer, room, length, true, post);
  return put == SQL_SUCCESS ? rc : put;
}

bool UnicodeOf(SQLHANDLE handle) {
  std::lock_guard lock(state_mutex);
  if (auto it = connections.find(handle); it != connections.end())
    return it->second->options.unicode;
  if (auto it = statements.find(handle);
      it != statements.end() && it->second->connection != nullptr)
    return it->second->connection->options.unicode;
  return true;
}

// A wide argument as the narrow entry point takes it: nullptr stays so.
struct NarrowArg {
  NarrowArg(SQLHANDLE handle, SQLWCHAR* wide, SQLINTEGER units)
      : present(wide != nullptr), text(Narrow(wide, units, UnicodeOf(handle))) {}
  SQLCHAR* get() { return present ? reinterpret_cast<SQLCHAR*>(text.data()) : nullptr; }
  SQLSMALLINT small() const { return present ? SQL_NTS : 0; }
  bool present;
  std::string text;
};

bool IsTextInfo(SQLUSMALLINT type) {
  switch (type) {
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_ACCESSIBLE_TABLES:
    case SQL_CATALOG_NAME:
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_CATALOG_TERM:
    case SQL_COLLATION_SEQ:
    case SQL_COLUMN_ALIAS:
    case SQL_DATA_SOURCE_NAME:
    case SQL_DATA_SOURCE_READ_ONLY:
    case SQL_DATABASE_NAME:
    case SQL_DBMS_NAME:
    case SQL_DBMS_VER:
    case SQL_DESCRIBE_PARAMETER:
    case SQL_DM_VER:
    case SQL_DRIVER_NAME:
    case SQL_DRIVER_ODBC_VER:
    case SQL_DRIVER_VER:
    case SQL_EXPRESSIONS_IN_ORDERBY:
    case SQL_IDENTIFIER_QUOTE_CHAR:
    case SQL_INTEGRITY:
    case SQL_KEYWORDS:
    case SQL_LIKE_ESCAPE_CLAUSE:
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
    case SQL_MULT_RESULT_SETS:
    case SQL_MULTIPLE_ACTIVE_TXN:
    case SQL_NEED_LONG_DATA_LEN:
    case SQL_ODBC_VER:
    case SQL_ORDER_BY_COLUMNS_IN_SELECT:
    case SQL_PROCEDURE_TERM:
    case SQL_PROCEDURES:
    case SQL_ROW_UPDATES:
    case SQL_SCHEMA_TERM:
    case SQL_SEARCH_PATTERN_ESCAPE:
    case SQL_SERVER_NAME:
    case SQL_SPECIAL_CHARACTERS:
    case SQL_TABLE_TERM:
    case SQL_USER_NAME:
    case SQL_XOPEN_CLI_YEAR:
      return true;
    default:
      return false;
  }
}

bool IsTextField(SQLUSMALLINT field) {
  switch (field) {
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_TYPE_NAME:
    case SQL_COLUMN_NAME:
      return true;
    default:
      return false;
  }
}

bool IsTextDiagField(SQLSMALLINT field) {
  return field == SQL_DIAG_SQLSTATE || field == SQL_DIAG_MESSAGE_TEXT ||
         field == SQL_DIAG_CLASS_ORIGIN || field == SQL_DIAG_SUBCLASS_ORIGIN ||
         field == SQL_DIAG_CONNECTION_NAME || field == SQL_DIAG_SERVER_NAME ||
         field == SQL_DIAG_DYNAMIC_FUNCTION;
}

bool IsTextConnectAttr(SQLINTEGER attribute) {
  return attribute == SQL_ATTR_CURRENT_CATALOG || attribute == SQL_ATTR_TRACEFILE ||
         attribute == SQL_ATTR_TRANSLATE_LIB;
}

}  // namespace

// ---------------------------------------------------------------------------
// The wide entry points: each converts its texts and calls the narrow one.

extern "C" {

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in,
                                    SQLSMALLINT in_length, SQLWCHAR* out, SQLSMALLINT out_max,
                                    SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  ClearDiag(dbc);
  Connection* connection = ConnectionOf(dbc);
  if (connection == nullptr) return SQL_INVALID_HANDLE;
  // Unicode=0, from the environment or the string itself, is known before
  // the string is read: the whole string is then narrowed.
  Options options;
  if (const char* extra = std::getenv("VORTA_ACCESS_DRIVER_OPTIONS"))
    for (const auto& [key, value] : Items(extra, false)) ApplyOption(options, key, value);
  for (const auto& [key, value] : Items(Narrow(in, in_length, true), false))
    if (key == "unicode") ApplyOption(options, key, value);
  std::string text = Narrow(in, in_length, options.unicode);
  char completed[4096] = {0};
  SQLSMALLINT completed_length = 0;
  const SQLRETURN rc = SQLDriverConnect(dbc, window, reinterpret_cast<SQLCHAR*>(text.data()),
                                        SQL_NTS, reinterpret_cast<SQLCHAR*>(completed),
                                        sizeof completed, &completed_length, completion);
  connection->options.unicode = options.unicode;
  if (!SQL_SUCCEEDED(rc)) return rc;
  PutWideSmall(dbc, completed, out, out_max, out_length, false);
  return rc;
}

SQLRETURN SQL_API SQLConnectW(SQLHDBC dbc, SQLWCHAR* dsn, SQLSMALLINT dsn_length, SQLWCHAR* user,
                              SQLSMALLINT user_length, SQLWCHAR* password,
                              SQLSMALLINT password_length) {
  ClearDiag(dbc);
  NarrowArg d(dbc, dsn, dsn_length), u(dbc, user, user_length), p(dbc, password, password_length);
  return In().SQLConnect(dbc, d.get(), d.small(), u.get(), u.small(), p.get(), p.small());
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) {
  NarrowArg sql(stmt, text, length);
  return SQLPrepare(stmt, sql.get(), SQL_NTS);
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length) {
  NarrowArg sql(stmt, text, length);
  return SQLExecDirect(stmt, sql.get(), SQL_NTS);
}

SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC dbc, SQLWCHAR* in, SQLINTEGER in_length, SQLWCHAR* out,
                                SQLINTEGER out_max, SQLINTEGER* out_length) {
  ClearDiag(dbc);
  NarrowArg sql(dbc, in, in_length);
  std::string native = sql.text;
  SQLLEN units = 0;
  const SQLRETURN rc = PutWide(dbc, native, out, out_max, &units);
  if (out_length != nullptr) *out_length = static_cast<SQLINTEGER>(units);
  return rc;
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT stmt, SQLUSMALLINT number, SQLWCHAR* name,
                                  SQLSMALLINT name_max, SQLSMALLINT* name_length, SQLSMALLINT* type,
                                  SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  char text[1024] = {0};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLDescribeCol(stmt, number, reinterpret_cast<SQLCHAR*>(text), sizeof text,
                                      &length, type, size, digits, nullable);
  if (!SQL_SUCCEEDED(rc)) return rc;
  const SQLRETURN put = PutWideSmall(stmt, text, name, name_max, name_length, false);
  return put == SQL_SUCCESS ? rc : put;
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT stmt, SQLUSMALLINT number, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT text_max, SQLSMALLINT* text_length,
                                   SQLLEN* numeric) {
  return WideFromNarrow(IsTextField(field), stmt, text, text_max, text_length, true,
                        [&](SQLPOINTER out, SQLSMALLINT size, SQLSMALLINT* length) {
                          return SQLColAttribute(stmt, number, field, out, size, length, numeric);
                        });
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                 SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* message,
                                 SQLSMALLINT message_max, SQLSMALLINT* message_length) {
  char narrow_state[6] = {0};
  char narrow_message[4096] = {0};
  SQLSMALLINT length = 0;
  const SQLRETURN rc =
      SQLGetDiagRec(type, handle, record, reinterpret_cast<SQLCHAR*>(narrow_state), native,
                    reinterpret_cast<SQLCHAR*>(narrow_message), sizeof narrow_message, &length);
  if (!SQL_SUCCEEDED(rc)) return rc;
  if (state != nullptr)
    for (int i = 0; i < 6; ++i) state[i] = static_cast<unsigned char>(narrow_state[i]);
  const SQLRETURN put =
      PutWideSmall(handle, narrow_message, message, message_max, message_length, false, false);
  return put == SQL_SUCCESS ? rc : put;
}

SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                   SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT length,
                                   SQLSMALLINT* out_length) {
  return WideFromNarrow(IsTextDiagField(field), handle, value, length, out_length, false,
                        [&](SQLPOINTER out, SQLSMALLINT size, SQLSMALLINT* out_size) {
                          return SQLGetDiagField(type, handle, record, field, out, size, out_size);
                        });
}

SQLRETURN SQL_API SQLGetInfoW(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                              SQLSMALLINT* out_length) {
  return WideFromNarrow(IsTextInfo(type), dbc, value, length, out_length, true,
                        [&](SQLPOINTER out, SQLSMALLINT size, SQLSMALLINT* out_size) {
                          return SQLGetInfo(dbc, type, out, size, out_size);
                        });
}

SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER length, SQLINTEGER* out_length) {
  if (!IsTextConnectAttr(attribute))
    return SQLGetConnectAttr(dbc, attribute, value, length, out_length);
  char narrow[1024] = {0};
  SQLINTEGER narrow_length = 0;
  const SQLRETURN rc = SQLGetConnectAttr(dbc, attribute, narrow, sizeof narrow, &narrow_length);
  if (!SQL_SUCCEEDED(rc)) return rc;
  SQLLEN units = 0;
  const SQLRETURN put =
      PutWide(dbc, narrow, value, length / static_cast<SQLINTEGER>(sizeof(SQLWCHAR)), &units);
  if (out_length != nullptr)
    *out_length = static_cast<SQLINTEGER>(units * static_cast<SQLLEN>(sizeof(SQLWCHAR)));
  return put == SQL_SUCCESS ? rc : put;
}

SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER length) {
  if (!IsTextConnectAttr(attribute)) return SQLSetConnectAttr(dbc, attribute, value, length);
  NarrowArg text(dbc, static_cast<SQLWCHAR*>(value),
                 length == SQL_NTS ? SQL_NTS : length / static_cast<SQLINTEGER>(sizeof(SQLWCHAR)));
  return SQLSetConnectAttr(dbc, attribute, text.get(), SQL_NTS);
}

SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER length, SQLINTEGER* out_length) {
  return SQLGetStmtAttr(stmt, attribute, value, length, out_length);
}

SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER length) {
  return SQLSetStmtAttr(stmt, attribute, value, length);
}

SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT stmt, SQLWCHAR* name, SQLSMALLINT length,
                                    SQLSMALLINT* out_length) {
  char narrow[256] = {0};
  SQLSMALLINT narrow_length = 0;
  const SQLRETURN rc =
      SQLGetCursorName(stmt, reinterpret_cast<SQLCHAR*>(narrow), sizeof narrow, &narrow_length);
  if (!SQL_SUCCEEDED(rc)) return rc;
  return PutWideSmall(stmt, narrow, name, length, out_length, false);
}

SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT stmt, SQLWCHAR* name, SQLSMALLINT length) {
  NarrowArg text(stmt, name, length);
  return SQLSetCursorName(stmt, text.get(), SQL_NTS);
}

SQLRETURN SQL_API SQLTablesW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                             SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                             SQLSMALLINT table_length, SQLWCHAR* type, SQLSMALLINT type_length) {
  NarrowArg c(stmt, catalog, catalog_length), s(stmt, schema, schema_length),
      t(stmt, table, table_length), y(stmt, type, type_length);
  return SQLTables(stmt, c.get(), c.small(), s.get(), s.small(), t.get(), t.small(), y.get(),
                   y.small());
}

#define VORTA_CATALOG_W(name, narrow)                                                              \
  SQLRETURN SQL_API name(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalog_length,             \
                         SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* object,            \
                         SQLSMALLINT object_length, SQLWCHAR* column, SQLSMALLINT column_length) { \
    NarrowArg c(stmt, catalog, catalog_length), s(stmt, schema, schema_length),                    \
        o(stmt, object, object_length), k(stmt, column, column_length);                            \
    return narrow(stmt, c.get(), c.small(), s.get(), s.small(), o.get(), o.small(), k.get(),       \
                  k.small());                                                                      \
  }
VORTA_CATALOG_W(SQLColumnsW, SQLColumns)
VORTA_CATALOG_W(SQLColumnPrivilegesW, SQLColumnPrivileges)
VORTA_CATALOG_W(SQLProcedureColumnsW, SQLProcedureColumns)
#undef VORTA_CATALOG_W

#define VORTA_CATALOG_W(name, narrow)                                                   \
  SQLRETURN SQL_API name(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalog_length,  \
                         SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* object, \
                         SQLSMALLINT object_length) {                                   \
    NarrowArg c(stmt, catalog, catalog_length), s(stmt, schema, schema_length),         \
        o(stmt, object, object_length);                                                 \
    return narrow(stmt, c.get(), c.small(), s.get(), s.small(), o.get(), o.small());    \
  }
VORTA_CATALOG_W(SQLPrimaryKeysW, SQLPrimaryKeys)
VORTA_CATALOG_W(SQLTablePrivilegesW, SQLTablePrivileges)
VORTA_CATALOG_W(SQLProceduresW, SQLProcedures)
#undef VORTA_CATALOG_W

SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT stmt, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                 SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                                 SQLSMALLINT table_length, SQLUSMALLINT unique,
                                 SQLUSMALLINT reserved) {
  NarrowArg c(stmt, catalog, catalog_length), s(stmt, schema, schema_length),
      t(stmt, table, table_length);
  return SQLStatistics(stmt, c.get(), c.small(), s.get(), s.small(), t.get(), t.small(), unique,
                       reserved);
}

SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT stmt, SQLUSMALLINT id, SQLWCHAR* catalog,
                                     SQLSMALLINT catalog_length, SQLWCHAR* schema,
                                     SQLSMALLINT schema_length, SQLWCHAR* table,
                                     SQLSMALLINT table_length, SQLUSMALLINT scope,
                                     SQLUSMALLINT nullable) {
  NarrowArg c(stmt, catalog, catalog_length), s(stmt, schema, schema_length),
      t(stmt, table, table_length);
  return SQLSpecialColumns(stmt, id, c.get(), c.small(), s.get(), s.small(), t.get(), t.small(),
                           scope, nullable);
}

SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT stmt, SQLWCHAR* pc, SQLSMALLINT pcl, SQLWCHAR* ps,
                                  SQLSMALLINT psl, SQLWCHAR* pt, SQLSMALLINT ptl, SQLWCHAR* fc,
                                  SQLSMALLINT fcl, SQLWCHAR* fs, SQLSMALLINT fsl, SQLWCHAR* ft,
                                  SQLSMALLINT ftl) {
  NarrowArg a(stmt, pc, pcl), b(stmt, ps, psl), c(stmt, pt, ptl), d(stmt, fc, fcl),
      e(stmt, fs, fsl), f(stmt, ft, ftl);
  return SQLForeignKeys(stmt, a.get(), a.small(), b.get(), b.small(), c.get(), c.small(), d.get(),
                        d.small(), e.get(), e.small(), f.get(), f.small());
}

SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT stmt, SQLSMALLINT type) {
  return SQLGetTypeInfo(stmt, type);
}

}  // extern "C"
