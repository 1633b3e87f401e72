// The database layer over ODBC, through the wide-character API only (the
// Access driver answers narrow calls in the ANSI code page). A query is
// prepared once and re-executed; its declared columns are bound to row arrays
// so that a block of rows costs one driver call. A long text is not bound: it
// is read whole, in pieces, row by row. Every connection runs in autocommit
// mode, so a write commits at once, and every statement has a timeout, so a
// lock or an unreachable server gives an error instead of a hang.
#include "db/odbc/odbc_db.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "base/utf8.h"
#include "db/connection_text.h"
#include "db/field_text.h"
#include "db/odbc/odbc_api.h"
#include "db/odbc/odbc_text.h"
#include "db/odbc/odbc_types.h"
#include "db/sql_text.h"

namespace vorta {
namespace {

static_assert(sizeof(SQLWCHAR) == 2, "the ODBC layer speaks UTF-16");

using WideString = std::basic_string<SQLWCHAR>;

// A text column longer than this (in characters) is read in pieces, not bound.
constexpr SQLULEN kMaxBoundChars = 4000;
// Bytes of bound buffers per block of rows; rows per block at most kMaxBlockRows.
constexpr size_t kBlockBytes = 256 * 1024;
constexpr size_t kMaxBlockRows = 256;
// Units per SQLGetData piece of a long text.
constexpr size_t kPieceUnits = 16 * 1024;
// Decimal and date-time values arrive as text of at most this many characters.
constexpr size_t kShortTextUnits = 64;

WideString Wide(std::string_view utf8) {
  const std::u16string units = ToUtf16(utf8);
  return WideString(units.begin(), units.end());
}

std::string Narrow(const SQLWCHAR* units, size_t count) {
  std::string text;
  text.reserve(count);
  AppendUtf8(units, count, &text);
  return text;
}

std::string NarrowZ(const SQLWCHAR* units, size_t capacity) {
  size_t count = 0;
  while (count < capacity && units[count] != 0) ++count;
  return Narrow(units, count);
}

SQLWCHAR* WidePtr(const WideString& text) { return const_cast<SQLWCHAR*>(text.c_str()); }

// The diagnostic records of a handle, "[SQLSTATE] message; ...", with the
// password (when a driver echoes it) replaced.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view password) {
  std::string text;
  for (SQLSMALLINT record = 1; record <= 4; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRecW(type, handle, record, state, &native, message, 1024, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    std::string line = NarrowZ(message, 1024);
    // A message on several lines is one: line breaks become blanks.
    for (char& c : line) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    const std::string item = "[" + NarrowZ(state, 6) + "] " + line;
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

// The driver manager's environment, shared by every connection of a database.
class Environment {
 public:
  Environment() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
      throw Error("ODBC: the driver manager cannot be loaded");
    }
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~Environment() { SQLFreeHandle(SQL_HANDLE_ENV, env_); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  SQLHENV get() const { return env_; }

  // The names of the installed drivers, as the driver manager lists them.
  std::vector<std::string> Drivers() const {
    std::vector<std::string> names;
    SQLWCHAR name[512];
    SQLWCHAR attributes[2048];
    SQLSMALLINT name_length = 0, attributes_length = 0;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST; SQL_SUCCEEDED(SQLDriversW(
             env_, direction, name, 512, &name_length, attributes, 2048, &attributes_length));
         direction = SQL_FETCH_NEXT) {
      names.push_back(NarrowZ(name, 512));
    }
    return names;
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
};

class OdbcQuery;

struct OdbcEngine {
  std::shared_ptr<Environment> environment;
  OdbcSettings settings;
  std::optional<std::string> access_template;  // found on the first open

  const std::string& Template() {
    if (!settings.find_access_driver) return settings.connection_template;
    if (!access_template) access_template = FindAccessTemplate();
    return *access_template;
  }

  std::string FindAccessTemplate() const {
    if (auto found = AccessTemplate(environment->Drivers())) return *found;
    std::string names;
    for (std::string_view driver : kAccessDrivers) {
      names += (names.empty() ? "\"" : ", \"") + std::string(driver) + "\"";
    }
    throw ConnectionError("no Access ODBC driver is installed for this " +
                          std::to_string(sizeof(void*) * 8) + "-bit program (looked for " + names +
                          ")");
  }
};

// One connection's handle and what it learned of its driver, shared with its
// queries so that a query may outlive the Connection object that made it.
struct ConnectionState {
  std::shared_ptr<OdbcEngine> engine;
  SQLHDBC dbc = SQL_NULL_HDBC;
  std::string text;      // the system's connection text
  std::string path;      // its Data Source, for messages
  std::string password;  // to keep it out of messages
  std::string label;     // "path (driver X)" for messages
  uint64_t generation = 0;
  std::string quote;         // the driver's identifier quote; empty when it has none
  bool folds_lower = false;  // the server keeps unquoted names in lower case
  bool speaks_top = false;
  bool get_data_any_column = false;
  int64_t prepares = 0;
  std::vector<OdbcQuery*> queries;

  ~ConnectionState() { Close(); }
  void Open();
  void Close();
  SQLHSTMT NewStatement();
  int64_t Execute(std::string_view sql, std::initializer_list<SqlParam> params);
  IndexState FindIndex(std::string_view table, std::span<const std::string_view> columns);
  std::string Failure(SQLSMALLINT type, SQLHANDLE handle) const {
    return Diagnostics(type, handle, password);
  }
  std::string Quoted(std::string_view name) const {
    if (quote.empty()) return std::string(name);
    std::string quoted = quote;
    for (char c : name) {
      quoted += c;
      if (quote.size() == 1 && c == quote[0]) quoted += c;
    }
    return quoted + quote;
  }

 private:
  void Connect(const std::string& connection_string, std::string_view driver);
  void LearnDriver();
  std::optional<std::pair<WideString, WideString>> CatalogTable(std::string_view table);
  void ProveDatabase();
};

// A statement handle freed with its owner.
struct Statement {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  Statement() = default;
  explicit Statement(SQLHSTMT h) : handle(h) {}
  ~Statement() { Reset(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Reset() {
    if (handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle);
    handle = SQL_NULL_HSTMT;
  }
};

// A parameter's value, kept where the driver reads it at execution.
struct BoundParam {
  std::string name;
  std::optional<int64_t> integer;
  WideString text;
  SQLLEN indicator = 0;
};

// Binds `values` to the markers of `names` in order. `values` must not move
// until the statement has run.
void BindParams(SQLHSTMT stmt, const std::vector<std::string>& names,
                std::vector<BoundParam>& values, const std::string& context,
                const ConnectionState& connection) {
  std::vector<bool> used(values.size(), false);
  for (size_t i = 0; i < names.size(); ++i) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const BoundParam& p) { return EqualsNoCase(p.name, names[i]); });
    if (it == values.end()) throw Error(context + ": parameter :" + names[i] + " has no value");
    used[static_cast<size_t>(it - values.begin())] = true;
    const auto marker = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc;
    if (it->integer) {
      // A value within 32 bits goes as INTEGER: the Access engine has no BIGINT.
      const bool small = *it->integer >= INT32_MIN && *it->integer <= INT32_MAX;
      it->indicator = 0;
      rc = SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                            small ? SQL_INTEGER : SQL_BIGINT, 0, 0, &*it->integer, 0,
                            &it->indicator);
    } else {
      it->indicator = static_cast<SQLLEN>(it->text.size() * sizeof(SQLWCHAR));
      const SQLULEN size = std::max<size_t>(it->text.size(), 1);
      rc = SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_WCHAR,
                            size > kMaxBoundChars ? SQL_WLONGVARCHAR : SQL_WVARCHAR, size, 0,
                            it->text.data(), it->indicator, &it->indicator);
    }
    if (!SQL_SUCCEEDED(rc)) {
      throw Error(context + ": parameter :" + names[i] + ": " +
                  connection.Failure(SQL_HANDLE_STMT, stmt));
    }
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (!used[i]) throw Error(context + ": the SQL has no parameter :" + values[i].name);
  }
}

BoundParam& FindOrAdd(std::vector<BoundParam>& params, std::string_view name) {
  for (BoundParam& param : params) {
    if (EqualsNoCase(param.name, name)) return param;
  }
  return params.emplace_back(BoundParam{std::string(name), std::nullopt, {}, 0});
}

// A result column as the driver describes it.
struct ResultColumn {
  std::string name;
  std::string table;  // the base table, empty when the driver does not say
  std::string type_name;
  SQLSMALLINT sql_type = 0;
  SQLULEN size = 0;  // characters for text
};

// How a declared column's values come from the driver.
enum class Transfer { kInteger, kReal, kShortText, kText, kLongText };

Transfer TransferOf(ColumnKind kind, const ResultColumn& column) {
  switch (kind) {
    case ColumnKind::kInteger:
    case ColumnKind::kAutoIncrement:
    case ColumnKind::kBoolean:  // as an integer: Access and SQLite store true as -1
      return Transfer::kInteger;
    case ColumnKind::kFloat:
      return Transfer::kReal;
    case ColumnKind::kDecimal:   // as text: exact, never through a double
    case ColumnKind::kDateTime:  // as text: the SQLite driver's REAL day counts too
      return Transfer::kShortText;
    case ColumnKind::kText:
      return column.size == 0 || column.size > kMaxBoundChars ? Transfer::kLongText
                                                              : Transfer::kText;
    case ColumnKind::kLongText:
      return Transfer::kLongText;
  }
  return Transfer::kLongText;
}

// A declared column resolved against the result, with its row-array buffers.
struct BoundColumn {
  SQLUSMALLINT position = 0;  // 1-based
  ColumnKind kind = ColumnKind::kText;
  Transfer transfer = Transfer::kText;
  std::string where;  // "table.column" for messages
  std::string name;   // as the driver reports it
  std::string table;  // base table as the driver reports it
  bool bound = false;
  size_t width = 0;  // text units per row, terminator included
  std::vector<SQLBIGINT> integers;
  std::vector<double> reals;
  std::vector<SQLWCHAR> units;
  std::vector<SQLLEN> indicators;
  // The current row's text as UTF-8, and the row it belongs to.
  std::string text;
  size_t text_row = SIZE_MAX;
};

class OdbcQuery final : public Query {
 public:
  OdbcQuery(std::shared_ptr<ConnectionState> connection, std::string_view sql,
            std::vector<ColumnDecl> columns)
      : connection_(std::move(connection)), tables_(FromTables(sql)), columns_(std::move(columns)) {
    PositionalSql positional = ToPositionalMarkers(sql);
    several_statements_ = positional.several_statements;
    markers_ = std::move(positional.params);
    full_sql_ = positional.sql;
    top_ = SplitTop(positional.sql);
    for (const TableRef& table : tables_) {
      if (!name_.empty()) name_ += ", ";
      name_ += table.table.empty() ? "(subquery)" : table.table;
    }
    if (name_.empty()) name_ = "query";
    connection_->queries.push_back(this);
  }

  ~OdbcQuery() override {
    Detach();
    auto& queries = connection_->queries;
    queries.erase(std::remove(queries.begin(), queries.end(), this), queries.end());
  }

  void Close() override {
    if (open_ && stmt_.handle != SQL_NULL_HSTMT) SQLFreeStmt(stmt_.handle, SQL_CLOSE);
    open_ = false;
    at_end_ = true;
    appending_ = false;
  }
  void SetParam(std::string_view name, int64_t value) override {
    BoundParam& param = FindOrAdd(params_, name);
    param.integer = value;
    param.text.clear();
  }
  void SetParam(std::string_view name, std::string_view value) override {
    BoundParam& param = FindOrAdd(params_, name);
    param.integer.reset();
    param.text = Wide(value);
  }
  void Open() override;
  bool IsOpen() const override { return open_; }
  bool AtEnd() const override { return at_end_; }
  void Next() override;
  Value Get(int index) const override;

  // The connection closes: its statements go first.
  void Detach() {
    Close();
    stmt_.Reset();
    insert_.Reset();
    bound_.clear();
  }

 private:
  std::string Context() const { return connection_->path + ": " + name_; }
  [[noreturn]] void Fail(SQLHSTMT stmt, std::string_view doing);
  void Prepare();
  std::vector<ResultColumn> DescribeResult();
  void Bind();
  BoundColumn Resolve(const ColumnDecl& decl, const std::vector<ResultColumn>& result) const;
  std::optional<std::string> QualifierTable(std::string_view qualifier) const;
  int PickByStarOrder(std::string_view qualifier, const std::vector<int>& candidates) const;
  void AllocateBuffers(size_t rows);
  void Fetch();
  void End();
  void ReadUnbound();
  void ReadPieces(BoundColumn& column);
  const std::string& TextOf(const BoundColumn& column) const;
  void CheckIndex(int index) const;

  std::shared_ptr<ConnectionState> connection_;
  std::vector<TableRef> tables_;
  std::vector<ColumnDecl> columns_;
  std::vector<std::string> markers_;
  bool several_statements_ = false;
  std::string full_sql_;  // with "top N" for drivers that speak it
  TopSplit top_;          // without it, and N
  std::string name_;      // the tables read, for messages
  std::vector<BoundParam> params_;

  Statement stmt_;
  uint64_t generation_ = 0;
  std::vector<BoundColumn> bound_;
  size_t block_rows_ = 1;
  SQLULEN fetched_ = 0;  // rows in the current block
  // "top N" served here: a driver may ignore SQL_ATTR_MAX_ROWS (the
  // PostgreSQL driver's cursor mode does), so the rows are counted as well.
  std::optional<int64_t> limit_;
  int64_t delivered_ = 0;  // rows passed by Next since Open
  size_t row_ = 0;         // the current row within the block
  bool any_unbound_ = false;
  bool open_ = false;
  bool at_end_ = true;

  bool appending_ = false;
  std::vector<std::optional<std::string>> pending_;
  Statement insert_;
  std::vector<bool> insert_columns_;
  std::vector<BoundParam> insert_params_;
  std::vector<std::string> insert_markers_;
};

void OdbcQuery::Fail(SQLHSTMT stmt, std::string_view doing) {
  const std::string reason = connection_->Failure(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_CLOSE);
  open_ = false;
  at_end_ = true;
  throw Error(Context() + ": " + std::string(doing) + ": " + reason);
}

void OdbcQuery::Open() {
  if (open_) return;
  if (connection_->dbc == SQL_NULL_HDBC) connection_->Open();
  if (several_statements_) throw Error(Context() + ": more than one SQL statement in one query");
  if (stmt_.handle == SQL_NULL_HSTMT || generation_ != connection_->generation) Prepare();
  BindParams(stmt_.handle, markers_, params_, Context(), *connection_);
  const SQLRETURN rc = SQLExecute(stmt_.handle);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(stmt_.handle, "cannot run the query");
  if (bound_.empty() && !columns_.empty()) Bind();
  open_ = true;
  fetched_ = 0;
  row_ = 0;
  delivered_ = 0;
  at_end_ = false;
  if (limit_ && *limit_ <= 0) return End();
  Fetch();
}

void OdbcQuery::Prepare() {
  bound_.clear();
  insert_.Reset();
  stmt_.Reset();
  stmt_.handle = connection_->NewStatement();
  generation_ = connection_->generation;
  const bool native_top = connection_->speaks_top || !top_.rows;
  limit_ = native_top ? std::nullopt : top_.rows;
  if (!native_top) {
    SQLSetStmtAttr(stmt_.handle, SQL_ATTR_MAX_ROWS,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(*top_.rows)), 0);
  }
  const WideString sql = Wide(native_top ? full_sql_ : top_.sql);
  ++connection_->prepares;
  if (!SQL_SUCCEEDED(SQLPrepareW(stmt_.handle, WidePtr(sql), SQL_NTS))) {
    const std::string reason = connection_->Failure(SQL_HANDLE_STMT, stmt_.handle);
    stmt_.Reset();
    throw Error(Context() + ": cannot prepare the query: " + reason);
  }
}

std::vector<ResultColumn> OdbcQuery::DescribeResult() {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_.handle, &count))) {
    Fail(stmt_.handle, "cannot describe the result");
  }
  std::vector<ResultColumn> result(static_cast<size_t>(count));
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    ResultColumn& column = result[i - 1];
    SQLWCHAR name[256] = {};
    SQLSMALLINT name_length = 0, digits = 0, nullable = 0;
    if (!SQL_SUCCEEDED(SQLDescribeColW(stmt_.handle, i, name, 256, &name_length, &column.sql_type,
                                       &column.size, &digits, &nullable))) {
      Fail(stmt_.handle, "cannot describe the result");
    }
    column.name = NarrowZ(name, 256);
    SQLWCHAR text[256] = {};
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLColAttributeW(stmt_.handle, i, SQL_DESC_BASE_TABLE_NAME, text, sizeof text,
                                       &length, nullptr))) {
      column.table = NarrowZ(text, 256);
    }
    std::fill(std::begin(text), std::end(text), SQLWCHAR{0});
    if (SQL_SUCCEEDED(SQLColAttributeW(stmt_.handle, i, SQL_DESC_TYPE_NAME, text, sizeof text,
                                       &length, nullptr))) {
      column.type_name = NarrowZ(text, 256);
    }
  }
  return result;
}

std::optional<std::string> OdbcQuery::QualifierTable(std::string_view qualifier) const {
  for (const TableRef& ref : tables_) {
    if (EqualsNoCase(ref.alias, qualifier) ||
        (ref.alias.empty() && EqualsNoCase(ref.table, qualifier))) {
      return ref.table;
    }
  }
  return std::nullopt;
}

// Without base table names, "select B.*, A.*" still orders the columns: the
// k-th candidate belongs to the k-th "X.*" of the select list.
int OdbcQuery::PickByStarOrder(std::string_view qualifier,
                               const std::vector<int>& candidates) const {
  std::vector<std::string> stars;
  for (const TableRef& ref : tables_) stars.push_back(ref.alias.empty() ? ref.table : ref.alias);
  const std::string_view sql = full_sql_;
  std::vector<size_t> order;  // positions of "X.*" in the select list, by table
  for (const std::string& star : stars) {
    const std::string pattern = star + ".*";
    size_t found = std::string::npos;
    for (size_t pos = 0; pos + pattern.size() <= sql.size(); ++pos) {
      if (EqualsNoCase(sql.substr(pos, pattern.size()), pattern)) {
        found = pos;
        break;
      }
    }
    order.push_back(found);
  }
  int rank = 0;
  size_t own = std::string::npos;
  for (size_t i = 0; i < stars.size(); ++i) {
    if (EqualsNoCase(stars[i], qualifier)) own = order[i];
  }
  if (own == std::string::npos) return -1;
  for (size_t pos : order) rank += pos < own ? 1 : 0;
  return rank < static_cast<int>(candidates.size()) ? candidates[static_cast<size_t>(rank)] : -1;
}

BoundColumn OdbcQuery::Resolve(const ColumnDecl& decl,
                               const std::vector<ResultColumn>& result) const {
  const size_t dot = decl.name.rfind('.');
  const std::string_view column = dot == std::string::npos
                                      ? std::string_view(decl.name)
                                      : std::string_view(decl.name).substr(dot + 1);
  std::optional<std::string> table;
  if (dot != std::string::npos) {
    table = QualifierTable(std::string_view(decl.name).substr(0, dot));
    if (!table) throw Error(Context() + ": column " + decl.name + " names no table of the query");
  }
  std::vector<int> candidates;
  for (size_t i = 0; i < result.size(); ++i) {
    if (EqualsNoCase(result[i].name, column)) candidates.push_back(static_cast<int>(i));
  }
  if (candidates.empty()) {
    throw Error(Context() + ": column " + decl.name + " is not in the result");
  }
  int found = candidates[0];
  if (table) {
    std::vector<int> own;  // the candidates the driver says come from the table
    bool told = false;
    for (int i : candidates) {
      const std::string& origin = result[static_cast<size_t>(i)].table;
      told = told || !origin.empty();
      if (EqualsNoCase(origin, *table)) own.push_back(i);
    }
    if (told && own.empty()) {
      throw Error(Context() + ": column " + decl.name + " is not in the result");
    }
    if (told) candidates = own;
    if (!told && candidates.size() > 1) {
      found = PickByStarOrder(std::string_view(decl.name).substr(0, dot), candidates);
      if (found < 0) {
        throw Error(Context() + ": column " + decl.name + " is ambiguous in the result");
      }
      candidates = {found};
    }
    found = candidates[0];
  }
  if (candidates.size() > 1) {
    throw Error(Context() + ": column " + decl.name + " is ambiguous in the result");
  }
  const ResultColumn& described = result[static_cast<size_t>(found)];
  BoundColumn bound;
  bound.position = static_cast<SQLUSMALLINT>(found + 1);
  bound.kind = decl.kind;
  bound.name = described.name;
  bound.table = described.table.empty() ? table.value_or("") : described.table;
  bound.where = (bound.table.empty() ? name_ : bound.table) + "." + described.name;
  const std::optional<KindGroup> group = OdbcKindGroup(described.sql_type, described.type_name);
  if (!group || *group != GroupOf(decl.kind)) {
    throw Error(connection_->path + ": " + bound.where + ": declared " +
                std::string(KindName(decl.kind)) + " in the query, but the column's type is " +
                (described.type_name.empty() ? "ODBC type " + std::to_string(described.sql_type)
                                             : described.type_name));
  }
  bound.transfer = TransferOf(decl.kind, described);
  if (bound.transfer == Transfer::kText) bound.width = 2 * described.size + 1;
  if (bound.transfer == Transfer::kShortText) bound.width = kShortTextUnits;
  return bound;
}

void OdbcQuery::Bind() {
  const std::vector<ResultColumn> result = DescribeResult();
  std::vector<BoundColumn> resolved;
  for (const ColumnDecl& decl : columns_) resolved.push_back(Resolve(decl, result));
  any_unbound_ = std::any_of(resolved.begin(), resolved.end(), [](const BoundColumn& c) {
    return c.transfer == Transfer::kLongText;
  });
  // A long text is read with SQLGetData after each single-row fetch; the other
  // columns stay bound only when the driver can read any column that way.
  const bool bind = !any_unbound_ || connection_->get_data_any_column;
  size_t row_bytes = 0;
  for (BoundColumn& column : resolved) {
    column.bound = bind && column.transfer != Transfer::kLongText;
    row_bytes += column.width * sizeof(SQLWCHAR) + 2 * sizeof(SQLLEN) + sizeof(double);
  }
  bound_ = std::move(resolved);
  block_rows_ = any_unbound_ ? 1 : std::clamp<size_t>(kBlockBytes / row_bytes, 1, kMaxBlockRows);
  AllocateBuffers(block_rows_);
  SQLSetStmtAttr(stmt_.handle, SQL_ATTR_ROW_ARRAY_SIZE,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(block_rows_)), 0);
  SQLSetStmtAttr(stmt_.handle, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0);
  for (BoundColumn& column : bound_) {
    if (!column.bound) continue;
    SQLRETURN rc;
    switch (column.transfer) {
      case Transfer::kInteger:
        rc = SQLBindCol(stmt_.handle, column.position, SQL_C_SBIGINT, column.integers.data(),
                        sizeof(SQLBIGINT), column.indicators.data());
        break;
      case Transfer::kReal:
        rc = SQLBindCol(stmt_.handle, column.position, SQL_C_DOUBLE, column.reals.data(),
                        sizeof(double), column.indicators.data());
        break;
      default:
        rc = SQLBindCol(stmt_.handle, column.position, SQL_C_WCHAR, column.units.data(),
                        static_cast<SQLLEN>(column.width * sizeof(SQLWCHAR)),
                        column.indicators.data());
    }
    if (!SQL_SUCCEEDED(rc)) Fail(stmt_.handle, "cannot bind " + column.where);
  }
}

void OdbcQuery::AllocateBuffers(size_t rows) {
  for (BoundColumn& column : bound_) {
    column.indicators.assign(rows, SQL_NULL_DATA);
    if (column.transfer == Transfer::kInteger) column.integers.assign(rows, 0);
    if (column.transfer == Transfer::kReal) column.reals.assign(rows, 0);
    if (column.width > 0) column.units.assign(rows * column.width, 0);
  }
}

void OdbcQuery::End() {
  SQLFreeStmt(stmt_.handle, SQL_CLOSE);
  at_end_ = true;
  fetched_ = 0;
}

void OdbcQuery::Fetch() {
  const SQLRETURN rc = SQLFetch(stmt_.handle);
  if (rc == SQL_NO_DATA) return End();
  if (!SQL_SUCCEEDED(rc)) Fail(stmt_.handle, "cannot read the rows");
  if (block_rows_ == 1) fetched_ = 1;  // some drivers set the count only for arrays
  row_ = 0;
  for (BoundColumn& column : bound_) column.text_row = SIZE_MAX;
  if (any_unbound_) ReadUnbound();
}

void OdbcQuery::Next() {
  if (at_end_) return;
  if (limit_ && ++delivered_ >= *limit_) return End();
  if (++row_ < fetched_) return;
  Fetch();
}

// Reads the columns of a single-row fetch that are not bound, in the order of
// their positions (some drivers allow no other).
void OdbcQuery::ReadUnbound() {
  std::vector<BoundColumn*> order;
  for (BoundColumn& column : bound_) {
    if (!column.bound) order.push_back(&column);
  }
  std::sort(order.begin(), order.end(),
            [](const BoundColumn* a, const BoundColumn* b) { return a->position < b->position; });
  for (BoundColumn* column : order) {
    SQLRETURN rc = SQL_SUCCESS;
    switch (column->transfer) {
      case Transfer::kInteger:
        rc = SQLGetData(stmt_.handle, column->position, SQL_C_SBIGINT, column->integers.data(),
                        sizeof(SQLBIGINT), column->indicators.data());
        break;
      case Transfer::kReal:
        rc = SQLGetData(stmt_.handle, column->position, SQL_C_DOUBLE, column->reals.data(),
                        sizeof(double), column->indicators.data());
        break;
      case Transfer::kLongText:
        ReadPieces(*column);
        continue;
      default:
        rc = SQLGetData(stmt_.handle, column->position, SQL_C_WCHAR, column->units.data(),
                        static_cast<SQLLEN>(column->width * sizeof(SQLWCHAR)),
                        column->indicators.data());
    }
    if (!SQL_SUCCEEDED(rc)) Fail(stmt_.handle, "cannot read " + column->where);
  }
}

// Reads a long text whole: the driver hands it over in pieces.
void OdbcQuery::ReadPieces(BoundColumn& column) {
  std::vector<SQLWCHAR> piece(kPieceUnits + 1);
  WideString units;
  column.indicators[0] = 0;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(stmt_.handle, column.position, SQL_C_WCHAR, piece.data(),
                   static_cast<SQLLEN>(piece.size() * sizeof(SQLWCHAR)), &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Fail(stmt_.handle, "cannot read " + column.where);
    if (indicator == SQL_NULL_DATA) {
      column.indicators[0] = SQL_NULL_DATA;
      break;
    }
    // A full piece ends with its terminator; the last one is shorter.
    const bool more = rc == SQL_SUCCESS_WITH_INFO &&
                      (indicator == SQL_NO_TOTAL ||
                       static_cast<size_t>(indicator) >= piece.size() * sizeof(SQLWCHAR));
    const size_t count =
        more ? piece.size() - 1 : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
    units.append(piece.data(), count);
    if (!more) break;
  }
  column.text.clear();
  AppendUtf8(units.data(), units.size(), &column.text);
  column.text_row = row_;
}

const std::string& OdbcQuery::TextOf(const BoundColumn& column) const {
  if (column.text_row == row_) return column.text;
  auto& mutable_column = const_cast<BoundColumn&>(column);
  const SQLLEN bytes = column.indicators[row_];
  if (bytes == SQL_NO_TOTAL || static_cast<size_t>(bytes) >= column.width * sizeof(SQLWCHAR)) {
    throw Error(connection_->path + ": " + column.where +
                ": a value longer than the column's size");
  }
  mutable_column.text.clear();
  AppendUtf8(column.units.data() + row_ * column.width, static_cast<size_t>(bytes) / 2,
             &mutable_column.text);
  mutable_column.text_row = row_;
  return column.text;
}

Value OdbcQuery::Get(int index) const {
  CheckIndex(index);
  Value value;
  value.kind = columns_[index].kind;
  if (at_end_) return value;
  const BoundColumn& column = bound_[index];
  const size_t row = column.bound ? row_ : 0;
  if (column.indicators[row] == SQL_NULL_DATA) return value;
  value.null = false;
  const auto refuse = [&](std::string_view shown) {
    throw Error(connection_->path + ": " + column.where + ": value " + std::string(shown) +
                " cannot be read as " + std::string(KindName(column.kind)));
  };
  switch (column.kind) {
    case ColumnKind::kInteger:
    case ColumnKind::kAutoIncrement:
      value.integer = column.integers[row];
      if (value.integer < INT32_MIN || value.integer > INT32_MAX) {
        refuse(std::to_string(value.integer) + " (outside the 32-bit integer range)");
      }
      break;
    case ColumnKind::kBoolean:
      value.integer = column.integers[row] != 0 ? 1 : 0;
      break;
    case ColumnKind::kFloat:
      value.real = column.reals[row];
      break;
    case ColumnKind::kDecimal:
      if (!ParseDecimal(TextOf(column), &value.decimal)) refuse("'" + TextOf(column) + "'");
      break;
    case ColumnKind::kDateTime:
      if (!ParseOdbcDateTime(TextOf(column), &value.date_time)) {
        refuse("'" + TextOf(column) + "'");
      }
      break;
    case ColumnKind::kText:
    case ColumnKind::kLongText:
      value.text = column.transfer == Transfer::kLongText ? column.text : TextOf(column);
      break;
  }
  return value;
}

void OdbcQuery::CheckIndex(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= columns_.size()) {
    throw Error(name_ + ": no declared column " + std::to_string(index));
  }
}

void ConnectionState::Open() {
  if (dbc != SQL_NULL_HDBC) return;
  std::optional<std::string> source;
  std::optional<std::string> secret;
  try {
    const std::vector<ConnectionItem> items = ParseConnectionText(text);
    source = FindConnectionItem(items, "Data Source");
    secret = FindConnectionItem(items, "Jet OLEDB:Database Password");
  } catch (const Error& error) {
    throw ConnectionError(error.what());
  }
  if (!source || source->empty()) throw ConnectionError("connection text: no Data Source");
  path = *source;
  password = secret.value_or("");
  const std::string connection_string = OdbcConnectionString(engine->Template(), path, password);
  const std::string driver = FindOdbcItem(connection_string, "Driver")
                                 .value_or(FindOdbcItem(connection_string, "DSN").value_or("?"));
  Connect(connection_string, driver);
  try {
    LearnDriver();
    ProveDatabase();
  } catch (...) {
    Close();
    throw;
  }
  ++generation;
}

void ConnectionState::Connect(const std::string& connection_string, std::string_view driver) {
  label = path + " (ODBC driver " + std::string(driver) + ")";
  SQLHDBC handle = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, engine->environment->get(), &handle))) {
    throw ConnectionError(label + ": the driver manager refused a connection handle");
  }
  const auto timeout = reinterpret_cast<SQLPOINTER>(
      static_cast<SQLULEN>(std::max(engine->settings.timeout_seconds, 1)));
  SQLSetConnectAttr(handle, SQL_ATTR_LOGIN_TIMEOUT, timeout, 0);
  SQLSetConnectAttr(handle, SQL_ATTR_CONNECTION_TIMEOUT, timeout, 0);
  WideString wide = Wide(connection_string);
  const SQLRETURN rc = SQLDriverConnectW(handle, nullptr, WidePtr(wide), SQL_NTS, nullptr, 0,
                                         nullptr, SQL_DRIVER_NOPROMPT);
  std::fill(wide.begin(), wide.end(), SQLWCHAR{0});
  if (!SQL_SUCCEEDED(rc)) {
    const std::string reason = Diagnostics(SQL_HANDLE_DBC, handle, password);
    SQLFreeHandle(SQL_HANDLE_DBC, handle);
    throw ConnectionError(label + ": cannot connect: " + reason);
  }
  dbc = handle;
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

void ConnectionState::LearnDriver() {
  SQLWCHAR info[64] = {};
  SQLSMALLINT length = 0;
  quote.clear();
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_IDENTIFIER_QUOTE_CHAR, info, sizeof info, &length))) {
    quote = NarrowZ(info, 64);
    if (quote == " ") quote.clear();
  }
  SQLUSMALLINT identifier_case = 0;
  folds_lower = SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_IDENTIFIER_CASE, &identifier_case,
                                          sizeof identifier_case, nullptr)) &&
                identifier_case == SQL_IC_LOWER;
  std::fill(std::begin(info), std::end(info), SQLWCHAR{0});
  // Access and SQL Server run "select top N" themselves.
  speaks_top = false;
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DBMS_NAME, info, sizeof info, &length))) {
    const std::string dbms = NarrowZ(info, 64);
    speaks_top = EqualsNoCase(dbms, "ACCESS") || dbms.find("SQL Server") != std::string::npos;
  }
  SQLUINTEGER extensions = 0;
  get_data_any_column = SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_GETDATA_EXTENSIONS, &extensions,
                                                  sizeof extensions, nullptr)) &&
                        (extensions & SQL_GD_ANY_COLUMN) != 0;
}

// Some drivers connect to anything and fail on the first read, or not at all
// (the SQLite driver on a file that is not a database lists no tables
// without an error): a database that lists no table is refused, so that this
// too is a failure to connect. No application's database is empty.
void ConnectionState::ProveDatabase() {
  Statement probe(NewStatement());
  const WideString type = Wide("TABLE");
  SQLRETURN rc =
      SQLTablesW(probe.handle, nullptr, 0, nullptr, 0, nullptr, 0, WidePtr(type), SQL_NTS);
  if (SQL_SUCCEEDED(rc)) rc = SQLFetch(probe.handle);
  if (SQL_SUCCEEDED(rc)) return;
  throw ConnectionError(label + ": not a database it can read: " +
                        (rc == SQL_NO_DATA ? std::string("it lists no tables")
                                           : Failure(SQL_HANDLE_STMT, probe.handle)));
}

void ConnectionState::Close() {
  if (dbc == SQL_NULL_HDBC) return;
  for (OdbcQuery* query : queries) query->Detach();
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  dbc = SQL_NULL_HDBC;
}

SQLHSTMT ConnectionState::NewStatement() {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
    throw Error(label + ": cannot make a statement: " + Failure(SQL_HANDLE_DBC, dbc));
  }
  const auto timeout = reinterpret_cast<SQLPOINTER>(
      static_cast<SQLULEN>(std::max(engine->settings.timeout_seconds, 1)));
  SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, timeout, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY),
                 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
  return stmt;
}

// The exporter writes a reserved word used as a name in brackets ("[Desc]");
// the driver gets it in its own quotes, folded as the server folds names.
std::string DriverQuotedNames(std::string_view sql, const ConnectionState& state) {
  std::string out;
  bool in_text = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'') in_text = !in_text;
    const size_t close = c == '[' && !in_text ? sql.find(']', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out += c;
      continue;
    }
    std::string name(sql.substr(i + 1, close - i - 1));
    if (state.folds_lower) {
      for (char& n : name) n = static_cast<char>(std::tolower(static_cast<unsigned char>(n)));
    }
    out += state.Quoted(name);
    i = close;
  }
  return out;
}

int64_t ConnectionState::Execute(std::string_view sql, std::initializer_list<SqlParam> params) {
  if (dbc == SQL_NULL_HDBC) Open();
  const PositionalSql positional = ToPositionalMarkers(DriverQuotedNames(sql, *this));
  if (positional.several_statements) {
    throw Error(path + ": more than one SQL statement in one command");
  }
  std::vector<BoundParam> values;
  for (const SqlParam& param : params) {
    BoundParam& value = FindOrAdd(values, param.name);
    if (const auto* integer = std::get_if<int64_t>(&param.value)) {
      value.integer = *integer;
    } else {
      value.text = Wide(std::get<std::string>(param.value));
    }
  }
  Statement stmt(NewStatement());
  BindParams(stmt.handle, positional.params, values, path, *this);
  const WideString wide = Wide(positional.sql);
  const SQLRETURN rc = SQLExecDirectW(stmt.handle, WidePtr(wide), SQL_NTS);
  if (rc == SQL_NO_DATA) return 0;  // a searched update or delete that met no row
  if (!SQL_SUCCEEDED(rc)) throw Error(path + ": " + Failure(SQL_HANDLE_STMT, stmt.handle));
  SQLLEN rows = 0;
  if (!SQL_SUCCEEDED(SQLRowCount(stmt.handle, &rows)) || rows < 0) rows = 0;
  return rows;
}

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

// The schema and name of `table` as the driver spells them: the exact
// spelling when it lists one, else the one equal without case (a server that
// folds names lists "tbl_app_saldos" for Tbl_App_Saldos). Catalog functions
// take names literally, so they need the driver's spelling.
std::optional<std::pair<WideString, WideString>> ConnectionState::CatalogTable(
    std::string_view table) {
  Statement list(NewStatement());
  const WideString types = Wide("TABLE");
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
  Statement stats(NewStatement());
  if (!SQL_SUCCEEDED(SQLStatisticsW(stats.handle, nullptr, 0, schema_ptr, schema_length,
                                    WidePtr(name), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK))) {
    throw Error(where + ": " + Failure(SQL_HANDLE_STMT, stats.handle));
  }
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(stats.handle))) {
    if (CatalogNumber(stats.handle, 7) == SQL_TABLE_STAT) continue;
    // An expression's column is null: it keeps its place but names no column.
    indexes[CatalogText(stats.handle, 5) + "." + CatalogText(stats.handle, 6)]
           [CatalogNumber(stats.handle, 8)] = CatalogText(stats.handle, 9);
  }
  if (rc != SQL_NO_DATA) throw Error(where + ": " + Failure(SQL_HANDLE_STMT, stats.handle));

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

class OdbcConnection final : public Connection {
 public:
  OdbcConnection(std::shared_ptr<OdbcEngine> engine, std::string text)
      : state_(std::make_shared<ConnectionState>()) {
    state_->engine = std::move(engine);
    state_->text = std::move(text);
  }
  ~OdbcConnection() override { state_->Close(); }

  void Close() override { state_->Close(); }
  void SetConnectionText(std::string text) override {
    if (IsOpen()) throw Error("connection text changed while the connection is open");
    state_->text = std::move(text);
  }
  void Open() override { state_->Open(); }
  bool IsOpen() const override { return state_->dbc != SQL_NULL_HDBC; }
  int64_t Execute(std::string_view sql, std::initializer_list<SqlParam> params) override {
    return state_->Execute(sql, params);
  }
  void BeginWrite() override {
    if (state_->dbc == SQL_NULL_HDBC) state_->Open();
    SetAutocommit(SQL_AUTOCOMMIT_OFF);
  }
  void Commit() override { EndTransaction(SQL_COMMIT); }
  void Rollback() override {
    if (state_->dbc != SQL_NULL_HDBC) EndTransaction(SQL_ROLLBACK);
  }
  std::unique_ptr<Query> CreateQuery(std::string sql, std::vector<ColumnDecl> columns) override {
    return std::make_unique<OdbcQuery>(state_, sql, std::move(columns));
  }
  IndexState FindIndex(std::string_view table, std::span<const std::string_view> columns) override {
    return state_->FindIndex(table, columns);
  }
  int64_t prepares() const { return state_->prepares; }

 private:
  void SetAutocommit(SQLULEN mode) {
    const SQLRETURN rc =
        SQLSetConnectAttr(state_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), 0);
    if (!SQL_SUCCEEDED(rc)) {
      throw Error(state_->path + ": " + state_->Failure(SQL_HANDLE_DBC, state_->dbc));
    }
  }
  // Ends the transaction and goes back to one transaction per statement.
  void EndTransaction(SQLSMALLINT completion) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, state_->dbc, completion);
    const std::string failure =
        SQL_SUCCEEDED(rc) ? "" : state_->Failure(SQL_HANDLE_DBC, state_->dbc);
    SetAutocommit(SQL_AUTOCOMMIT_ON);
    if (!failure.empty()) throw Error(state_->path + ": " + failure);
  }

  std::shared_ptr<ConnectionState> state_;
};

class OdbcDatabase final : public Database {
 public:
  explicit OdbcDatabase(OdbcSettings settings) : engine_(std::make_shared<OdbcEngine>()) {
    engine_->environment = std::make_shared<Environment>();
    engine_->settings = std::move(settings);
  }
  std::unique_ptr<Connection> CreateConnection(std::string connection_text) override {
    return std::make_unique<OdbcConnection>(engine_, std::move(connection_text));
  }

 private:
  std::shared_ptr<OdbcEngine> engine_;
};

}  // namespace

std::unique_ptr<Database> CreateOdbcDatabase(OdbcSettings settings) {
  return std::make_unique<OdbcDatabase>(std::move(settings));
}

int64_t OdbcPrepareCount(const Connection& connection) {
  return dynamic_cast<const OdbcConnection&>(connection).prepares();
}

}  // namespace vorta
