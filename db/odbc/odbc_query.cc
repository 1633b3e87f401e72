// The ODBC layer's queries and parameters. A query is prepared once and
// re-executed; its declared columns are bound to row arrays so that a block
// of rows costs one driver call. A long text is bound too, to a buffer that
// holds most values, when the driver reads a row of a block on its own
// (ReadsRowsOfABlock in odbc_rules.h): a value that does not fit is read again
// whole, in pieces, from its row. With a driver that cannot, a long text is
// read in pieces after single-row fetches. Where the driver reads any column
// of a row of a block, a column that no row has asked for is unbound from
// the second block on, sparing its conversion; should a row ask for it, it
// is read from that row and bound again from the next block. Parameters go as the Access engine
// takes them: integers as 32-bit INTEGER, text as WVARCHAR up to 255 characters and as WLONGVARCHAR
// beyond.
#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "db/field_text.h"
#include "db/odbc/odbc_internal.h"
#include "db/odbc/odbc_types.h"
#include "db/query_list.h"
#include "db/sql_text.h"

namespace vorta::odbc {
namespace {

// A text column longer than this (in characters) is read in pieces, not bound.
constexpr SQLULEN kMaxBoundChars = 4000;
// A text parameter longer than this goes as a long text.
constexpr size_t kMaxTextParamChars = 255;
// Bytes of bound buffers per block of rows; rows per block at most kMaxBlockRows.
constexpr size_t kBlockBytes = 256 * 1024;
constexpr size_t kMaxBlockRows = 256;
// Units per SQLGetData piece of a long text.
constexpr size_t kPieceUnits = 16 * 1024;
// The characters of a long text that a row array holds; a longer value is
// read again from its row.
constexpr size_t kBoundLongChars = 1024;
// Decimal and date-time values arrive as text of at most this many characters.
constexpr size_t kShortTextUnits = 64;

}  // namespace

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
      // As a 32-bit INTEGER: the Access engine has no 64-bit integer, and its
      // driver answers a BIGINT parameter with HYC00.
      if (*it->integer < INT32_MIN || *it->integer > INT32_MAX) {
        throw Error(context + ": parameter :" + names[i] + ": " + std::to_string(*it->integer) +
                    " is outside the 32-bit integer range that the database's integers hold");
      }
      it->small = static_cast<int32_t>(*it->integer);
      it->indicator = 0;
      rc = SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                            &it->small, 0, &it->indicator);
    } else {
      // A text literal or parameter of the Access engine holds at most 255
      // characters: a longer one goes as a long text (MEMO).
      it->indicator = static_cast<SQLLEN>(it->text.size() * sizeof(SQLWCHAR));
      const SQLULEN size = std::max<size_t>(it->text.size(), 1);
      rc = SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_WCHAR,
                            size > kMaxTextParamChars ? SQL_WLONGVARCHAR : SQL_WVARCHAR, size, 0,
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
  return params.emplace_back(BoundParam{std::string(name), std::nullopt, 0, {}, 0});
}

namespace {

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

// Whether decimals and date-times are read as the driver's 8-bit text. The
// PostgreSQL driver writes them in ASCII (digits, sign, point, dashes,
// colons), so its 8-bit text is the UTF-16 text's exact copy without the
// conversion to UTF-16 and back; a value outside ASCII would still fail its
// parse, naming the column. Every other driver keeps UTF-16: the Access
// driver writes a decimal comma and reports doubled lengths for 8-bit data.
bool NarrowShortText(const ConnectionState& connection) {
  return EqualsNoCase(connection.dbms, "PostgreSQL");
}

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
  // Unbound from the second block on while no row has asked for it; asked
  // for, it is read row by row in the current block and bound again from
  // the next (`rebind`).
  bool read = false;
  bool dropped = false;
  bool rebind = false;
  std::vector<bool> fetched_alone;  // per row of the current block, when dropped
  size_t width = 0;                 // text units per row, terminator included (bound long text too)
  // A decimal or a date-time read as the driver's 8-bit text (`bytes`, width
  // bytes per row) rather than as UTF-16 (`units`).
  bool narrow = false;
  std::vector<SQLBIGINT> integers;
  std::vector<double> reals;
  std::vector<SQLWCHAR> units;
  std::vector<char> bytes;
  std::vector<SQLLEN> indicators;
  // The current row's text as UTF-8, and the row it belongs to.
  std::string text;
  size_t text_row = SIZE_MAX;
};

class OdbcQuery final : public Query, public QueryHandle {
 public:
  OdbcQuery(std::shared_ptr<ConnectionState> connection, std::string_view sql,
            std::vector<ColumnDecl> columns)
      : connection_(std::move(connection)), tables_(FromTables(sql)), columns_(std::move(columns)) {
    PositionalSql positional = ToPositionalMarkers(sql);
    several_statements_ = positional.several_statements;
    markers_ = std::move(positional.params);
    full_sql_ = positional.sql;
    top_ = SplitTop(positional.sql);
    name_ = QueryName(tables_);
  }

  ~OdbcQuery() override { Detach(); }

  void Close() override {
    if (open_ && stmt_.handle != SQL_NULL_HSTMT) SQLFreeStmt(stmt_.handle, SQL_CLOSE);
    open_ = false;
    at_end_ = true;
    lost_ = false;
    holding_ = false;
    held_.clear();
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

  void Detach() override {
    Close();
    stmt_.Reset();
    bound_.clear();
  }
  void Hold() override;
  void CursorLost(bool prepared_too) override {
    if (open_ && !at_end_ && !holding_) lost_ = true;
    if (prepared_too) generation_ = 0;
  }

 private:
  std::string Context() const { return connection_->path + ": " + name_; }
  [[noreturn]] void Fail(SQLHSTMT stmt, std::string_view doing) const;
  void Prepare();
  std::vector<ResultColumn> DescribeResult();
  void Bind();
  BoundColumn Resolve(const ColumnDecl& decl, const std::vector<ResultColumn>& result) const;
  void AllocateBuffers(size_t rows);
  void Fetch();
  void End();
  void BindColumn(BoundColumn& column);
  void DropUnread();
  void ReadAlone(BoundColumn& column) const;
  void ReadUnbound();
  bool ReadPieces(BoundColumn& column) const;
  const std::string& TextOf(BoundColumn& column) const;
  const std::string& LongTextOf(BoundColumn& column) const;
  void CheckIndex(int index) const;

  std::shared_ptr<ConnectionState> connection_;
  QueryList<QueryHandle>::Entry entry_{connection_->queries, this};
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
  // Mutable: Get() const reads into them lazily (row texts, dropped columns).
  mutable std::vector<BoundColumn> bound_;
  size_t block_rows_ = 1;
  SQLULEN fetched_ = 0;  // rows in the current block
  // "top N" served here: a driver may ignore SQL_ATTR_MAX_ROWS (the
  // PostgreSQL driver's cursor mode does), so the rows are counted as well.
  std::optional<int64_t> limit_;
  int64_t delivered_ = 0;  // rows passed by Next since Open
  size_t row_ = 0;         // the current row within the block
  bool any_unbound_ = false;
  bool drop_unread_ = false;  // columns no row reads are unbound after a block
  bool block_seen_ = false;   // a block was fetched since Bind
  // A SQLGetData piece of a long text; mutable, as Get() const reads pieces.
  mutable std::vector<SQLWCHAR> piece_;
  // Mutable: a failed read closes the query, one in Get() const too.
  mutable bool open_ = false;
  mutable bool at_end_ = true;
  // A commit closed the cursor while rows were still to come.
  bool lost_ = false;
  // The rows left when a commit was to close the cursor, read ahead; the
  // first is the current row.
  struct HeldRow {
    std::vector<Value> values;
    std::vector<std::string> texts;  // what the text values view
  };
  bool holding_ = false;
  std::deque<HeldRow> held_;
};

// Reads the rest of the result into memory, so that the query keeps the rows
// of its Open although the driver closes its cursor at the coming commit (the
// Access driver closes every cursor of the connection). The exporter closes
// its queries before it writes, so this is the exception, not the way.
void OdbcQuery::Hold() {
  if (!open_ || at_end_ || holding_) return;
  held_.clear();
  while (!at_end_) {
    HeldRow& row = held_.emplace_back();
    row.texts.resize(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) {
      Value value = Get(static_cast<int>(i));
      if (!value.null && (value.kind == ColumnKind::kText || value.kind == ColumnKind::kLongText)) {
        row.texts[i] = std::string(value.text);
        value.text = row.texts[i];
      }
      row.values.push_back(value);
    }
    Next();
  }
  SQLFreeStmt(stmt_.handle, SQL_CLOSE);
  holding_ = true;
  at_end_ = held_.empty();
}

void OdbcQuery::Fail(SQLHSTMT stmt, std::string_view doing) const {
  const std::string reason = connection_->Failure(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_CLOSE);
  open_ = false;
  at_end_ = true;
  throw Error(Context() + ": " + std::string(doing) + ": " + reason);
}

void OdbcQuery::Open() {
  if (open_) return;
  ++connection_->stats.statements;
  if (connection_->dbc == SQL_NULL_HDBC) connection_->Open();
  if (several_statements_) throw Error(Context() + ": more than one SQL statement in one query");
  if (stmt_.handle == SQL_NULL_HSTMT || generation_ != connection_->generation) Prepare();
  BindParams(stmt_.handle, markers_, params_, Context(), *connection_);
  std::string failure;
  const SQLRETURN rc = connection_->RetryingLocks(
      stmt_.handle, [&] { return SQLExecute(stmt_.handle); }, &failure);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    SQLFreeStmt(stmt_.handle, SQL_CLOSE);
    throw Error(Context() + ": cannot run the query: " + failure);
  }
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
  stmt_.Reset();
  stmt_.handle = connection_->NewStatement();
  generation_ = connection_->generation;
  const bool native_top = connection_->speaks_top || !top_.rows;
  // The rows are counted here whoever limits them: the Access driver's top N
  // also returns every row tied with the N-th.
  limit_ = top_.rows;
  if (!native_top) {
    // A saving only: the rows are counted here as well, so a driver that
    // refuses the limit (the Access driver has none) or ignores it still
    // gives N rows.
    SQLSetStmtAttr(stmt_.handle, SQL_ATTR_MAX_ROWS,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(*top_.rows)), 0);
  }
  // A name in brackets reaches the driver in its own quotes, as in Execute.
  const WideString sql = Wide(DriverQuotedNames(native_top ? full_sql_ : top_.sql, *connection_));
  ++connection_->stats.prepares;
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

BoundColumn OdbcQuery::Resolve(const ColumnDecl& decl,
                               const std::vector<ResultColumn>& result) const {
  std::vector<ResultName> names;
  names.reserve(result.size());
  for (const ResultColumn& column : result) names.push_back({column.name, column.table});
  const ColumnMatch match = MatchColumn(decl.name, names, tables_, full_sql_);
  switch (match.outcome) {
    case ColumnMatch::kFound:
      break;
    case ColumnMatch::kMissing:
      throw Error(Context() + ": column " + decl.name + " is not in the result");
    case ColumnMatch::kAmbiguous:
      throw Error(Context() + ": column " + decl.name + " is ambiguous in the result");
    case ColumnMatch::kUnknownQualifier:
      throw Error(Context() + ": column " + decl.name + " names no table of the query");
  }
  const size_t found = match.index;
  const ResultColumn& described = result[static_cast<size_t>(found)];
  BoundColumn bound;
  bound.position = static_cast<SQLUSMALLINT>(found + 1);
  bound.kind = decl.kind;
  bound.name = described.name;
  // Messages name the declared column ("Tbl_App_Saldos.Id"), whatever name
  // the driver gave it ("B.Id").
  const std::string_view bare = decl.name.rfind('.') == std::string::npos
                                    ? std::string_view(decl.name)
                                    : std::string_view(decl.name).substr(decl.name.rfind('.') + 1);
  bound.table = described.table.empty() ? match.table : described.table;
  bound.where = (bound.table.empty() ? name_ : bound.table) + "." + std::string(bare);
  const std::optional<KindGroup> group = OdbcKindGroup(described.sql_type, described.type_name);
  if (!group || *group != GroupOf(decl.kind)) {
    throw Error(connection_->path + ": " + bound.where + ": declared " +
                std::string(KindName(decl.kind)) + " in the query, but the column's type is " +
                (described.type_name.empty() ? "ODBC type " + std::to_string(described.sql_type)
                                             : described.type_name));
  }
  bound.transfer = TransferOf(decl.kind, described);
  if (bound.transfer == Transfer::kText) bound.width = 2 * described.size + 1;
  if (bound.transfer == Transfer::kShortText) {
    bound.width = kShortTextUnits;
    bound.narrow = NarrowShortText(*connection_);
  }
  return bound;
}

void OdbcQuery::Bind() {
  const std::vector<ResultColumn> result = DescribeResult();
  std::vector<BoundColumn> resolved;
  for (const ColumnDecl& decl : columns_) resolved.push_back(Resolve(decl, result));
  const bool any_long = std::any_of(resolved.begin(), resolved.end(), [](const BoundColumn& c) {
    return c.transfer == Transfer::kLongText;
  });
  const bool long_bound = any_long && connection_->reads_rows_of_block;
  any_unbound_ = any_long && !long_bound;
  // Without that, a long text is read with SQLGetData after each single-row
  // fetch; the other columns stay bound only when the driver can read any
  // column that way.
  const bool bind = !any_unbound_ || connection_->get_data_any_column;
  size_t row_bytes = 0;
  for (BoundColumn& column : resolved) {
    const bool long_text = column.transfer == Transfer::kLongText;
    column.bound = long_text ? long_bound : bind;
    if (long_text && long_bound) column.width = kBoundLongChars + 1;
    row_bytes += column.width * sizeof(SQLWCHAR) + 2 * sizeof(SQLLEN) + sizeof(double);
  }
  bound_ = std::move(resolved);
  const size_t wanted =
      any_unbound_ ? 1 : std::clamp<size_t>(kBlockBytes / row_bytes, 1, kMaxBlockRows);
  // Column-wise, said rather than assumed: the desktop drivers document
  // faults of row-wise binding where a bound column is converted.
  if (SetStatementAttr(*connection_, stmt_.handle, SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN,
                       "column-wise binding") != SQL_BIND_BY_COLUMN) {
    Fail(stmt_.handle, "the driver binds row-wise");
  }
  // A driver may put a smaller block in place of ours (01S02): the rows it
  // fetches are then as many as it says.
  const SQLULEN in_force =
      SetStatementAttr(*connection_, stmt_.handle, SQL_ATTR_ROW_ARRAY_SIZE, wanted, "row arrays");
  if (in_force < 1 || in_force > wanted) {
    Fail(stmt_.handle, "the driver fetches blocks of " + std::to_string(in_force) +
                           " rows instead of " + std::to_string(wanted));
  }
  block_rows_ = in_force;
  AllocateBuffers(block_rows_);
  SetStatementAttr(*connection_, stmt_.handle, SQL_ATTR_ROWS_FETCHED_PTR,
                   reinterpret_cast<SQLULEN>(&fetched_), "a count of the rows fetched");
  for (BoundColumn& column : bound_) {
    if (column.bound) BindColumn(column);
  }
  // The driver's conversion of a column that no row reads (declared to be
  // checked only) is spared from the second block on, where the driver can
  // read any column of a row of a block should a row ask for it after all.
  drop_unread_ = block_rows_ > 1 && !any_unbound_ && connection_->reads_any_column_of_block;
  block_seen_ = false;
}

void OdbcQuery::BindColumn(BoundColumn& column) {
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
      if (column.narrow) {
        rc = SQLBindCol(stmt_.handle, column.position, SQL_C_CHAR, column.bytes.data(),
                        static_cast<SQLLEN>(column.width), column.indicators.data());
      } else {
        rc = SQLBindCol(stmt_.handle, column.position, SQL_C_WCHAR, column.units.data(),
                        static_cast<SQLLEN>(column.width * sizeof(SQLWCHAR)),
                        column.indicators.data());
      }
  }
  if (!SQL_SUCCEEDED(rc)) Fail(stmt_.handle, "cannot bind " + column.where);
}

// Unbinds the bound columns no row has asked for, and binds again those
// that a row asked for while unbound, for the coming block.
void OdbcQuery::DropUnread() {
  for (BoundColumn& column : bound_) {
    if (column.rebind) {
      BindColumn(column);
      column.dropped = column.rebind = false;
    } else if (column.bound && !column.read && !column.dropped) {
      if (!SQL_SUCCEEDED(
              SQLBindCol(stmt_.handle, column.position, SQL_C_DEFAULT, nullptr, 0, nullptr))) {
        Fail(stmt_.handle, "cannot unbind " + column.where);
      }
      column.dropped = true;
      column.fetched_alone.assign(block_rows_, false);
    }
    if (column.dropped) std::fill(column.fetched_alone.begin(), column.fetched_alone.end(), false);
  }
}

// Reads the current row's value of an unbound column into the row's place
// in its arrays, as a bound fetch would have put it there.
void OdbcQuery::ReadAlone(BoundColumn& column) const {
  if (!SQL_SUCCEEDED(SQLSetPos(stmt_.handle, static_cast<SQLSETPOSIROW>(row_ + 1), SQL_POSITION,
                               SQL_LOCK_NO_CHANGE))) {
    Fail(stmt_.handle, "cannot read " + column.where);
  }
  SQLRETURN rc = SQL_SUCCESS;
  switch (column.transfer) {
    case Transfer::kInteger:
      rc = SQLGetData(stmt_.handle, column.position, SQL_C_SBIGINT, &column.integers[row_],
                      sizeof(SQLBIGINT), &column.indicators[row_]);
      break;
    case Transfer::kReal:
      rc = SQLGetData(stmt_.handle, column.position, SQL_C_DOUBLE, &column.reals[row_],
                      sizeof(double), &column.indicators[row_]);
      break;
    case Transfer::kLongText:
      column.indicators[row_] = ReadPieces(column) ? SQL_NULL_DATA : 0;
      break;
    default:
      if (column.narrow) {
        rc = SQLGetData(stmt_.handle, column.position, SQL_C_CHAR,
                        column.bytes.data() + row_ * column.width,
                        static_cast<SQLLEN>(column.width), &column.indicators[row_]);
      } else {
        rc = SQLGetData(
            stmt_.handle, column.position, SQL_C_WCHAR, column.units.data() + row_ * column.width,
            static_cast<SQLLEN>(column.width * sizeof(SQLWCHAR)), &column.indicators[row_]);
      }
  }
  if (!SQL_SUCCEEDED(rc)) Fail(stmt_.handle, "cannot read " + column.where);
  column.fetched_alone[row_] = true;
}

void OdbcQuery::AllocateBuffers(size_t rows) {
  for (BoundColumn& column : bound_) {
    column.indicators.assign(rows, SQL_NULL_DATA);
    if (column.transfer == Transfer::kInteger) column.integers.assign(rows, 0);
    if (column.transfer == Transfer::kReal) column.reals.assign(rows, 0);
    if (column.width > 0 && column.narrow) column.bytes.assign(rows * column.width, 0);
    if (column.width > 0 && !column.narrow) column.units.assign(rows * column.width, 0);
  }
}

void OdbcQuery::End() {
  SQLFreeStmt(stmt_.handle, SQL_CLOSE);
  at_end_ = true;
  fetched_ = 0;
}

void OdbcQuery::Fetch() {
  if (lost_) {
    open_ = false;
    at_end_ = true;
    throw Error(Context() +
                ": the query was still being read when its connection committed, which "
                "closes every cursor on this driver");
  }
  if (drop_unread_ && block_seen_) DropUnread();
  const SQLRETURN rc = SQLFetch(stmt_.handle);
  if (rc == SQL_NO_DATA) return End();
  block_seen_ = true;
  if (!SQL_SUCCEEDED(rc)) Fail(stmt_.handle, "cannot read the rows");
  if (block_rows_ == 1) fetched_ = 1;  // some drivers set the count only for arrays
  row_ = 0;
  for (BoundColumn& column : bound_) column.text_row = SIZE_MAX;
  if (any_unbound_) ReadUnbound();
}

void OdbcQuery::Next() {
  if (at_end_) return;
  if (holding_) {
    held_.pop_front();
    at_end_ = held_.empty();
    return;
  }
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
        if (column->narrow) {
          rc = SQLGetData(stmt_.handle, column->position, SQL_C_CHAR, column->bytes.data(),
                          static_cast<SQLLEN>(column->width), column->indicators.data());
        } else {
          rc = SQLGetData(stmt_.handle, column->position, SQL_C_WCHAR, column->units.data(),
                          static_cast<SQLLEN>(column->width * sizeof(SQLWCHAR)),
                          column->indicators.data());
        }
    }
    if (!SQL_SUCCEEDED(rc)) Fail(stmt_.handle, "cannot read " + column->where);
  }
}

// Reads a long text of the current row whole: the driver hands it over in
// pieces. Returns whether it is null, which an unbound column keeps in its
// single indicator.
bool OdbcQuery::ReadPieces(BoundColumn& column) const {
  std::vector<SQLWCHAR>& piece = piece_;
  piece.resize(kPieceUnits + 1);
  WideString units;
  bool null = false;
  if (!column.bound) column.indicators[0] = 0;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(stmt_.handle, column.position, SQL_C_WCHAR, piece.data(),
                   static_cast<SQLLEN>(piece.size() * sizeof(SQLWCHAR)), &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Fail(stmt_.handle, "cannot read " + column.where);
    if (indicator == SQL_NULL_DATA) {
      if (!column.bound) column.indicators[0] = SQL_NULL_DATA;
      null = true;
      break;
    }
    // A full piece ends with its terminator; the last one is shorter. The
    // length is clamped to the buffer and the terminator (the Access driver
    // can report twice the length of long ANSI data).
    const Piece got =
        ClampPieceOf(rc == SQL_SUCCESS_WITH_INFO, indicator, piece.data(), piece.size());
    units.append(piece.data(), got.units);
    if (!got.more) break;
  }
  column.text.clear();
  AppendUtf8(units.data(), units.size(), &column.text);
  column.text_row = row_;
  return null;
}

// A bound long text of the current row: taken from the row array as a piece
// is (the terminator the driver wrote ends it), or, when the driver says the
// value was longer than the array's room, read again whole from its row.
const std::string& OdbcQuery::LongTextOf(BoundColumn& column) const {
  if (column.text_row == row_) return column.text;
  const SQLLEN bytes = column.indicators[row_];
  const size_t room_bytes = column.width * sizeof(SQLWCHAR);
  if (bytes == SQL_NO_TOTAL || static_cast<size_t>(bytes) >= room_bytes) {
    if (!SQL_SUCCEEDED(SQLSetPos(stmt_.handle, static_cast<SQLSETPOSIROW>(row_ + 1), SQL_POSITION,
                                 SQL_LOCK_NO_CHANGE))) {
      Fail(stmt_.handle, "cannot read " + column.where);
    }
    ReadPieces(column);
    return column.text;
  }
  const SQLWCHAR* units = column.units.data() + row_ * column.width;
  const Piece got = ClampPieceOf(false, bytes, units, column.width);
  column.text.clear();
  AppendUtf8(units, got.units, &column.text);
  column.text_row = row_;
  return column.text;
}

const std::string& OdbcQuery::TextOf(BoundColumn& column) const {
  if (column.text_row == row_) return column.text;
  const SQLLEN bytes = column.indicators[row_];
  const size_t unit_bytes = column.narrow ? 1 : sizeof(SQLWCHAR);
  if (bytes == SQL_NO_TOTAL || static_cast<size_t>(bytes) >= column.width * unit_bytes) {
    throw Error(connection_->path + ": " + column.where +
                ": a value longer than the column's size");
  }
  column.text.clear();
  if (column.narrow) {
    column.text.assign(column.bytes.data() + row_ * column.width, static_cast<size_t>(bytes));
    column.text_row = row_;
    return column.text;
  }
  AppendUtf8(column.units.data() + row_ * column.width, static_cast<size_t>(bytes) / 2,
             &column.text);
  column.text_row = row_;
  return column.text;
}

Value OdbcQuery::Get(int index) const {
  CheckIndex(index);
  Value value;
  value.kind = columns_[index].kind;
  if (at_end_) return value;
  if (holding_) return held_.front().values[static_cast<size_t>(index)];
  BoundColumn& column = bound_[index];
  if (!column.read || column.dropped) {
    column.read = true;
    if (column.dropped) {
      column.rebind = true;
      if (!column.fetched_alone[row_]) ReadAlone(column);
    }
  }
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
      if (!ParseDriverDecimal(TextOf(column), &value.decimal)) {
        refuse("'" + TextOf(column) + "'");
      }
      break;
    case ColumnKind::kDateTime:
      if (!ParseOdbcDateTime(TextOf(column), &value.date_time)) {
        refuse("'" + TextOf(column) + "'");
      }
      break;
    case ColumnKind::kText:
    case ColumnKind::kLongText:
      if (column.transfer != Transfer::kLongText) {
        value.text = TextOf(column);
      } else {
        value.text = column.bound ? LongTextOf(column) : column.text;
      }
      break;
  }
  return value;
}

void OdbcQuery::CheckIndex(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= columns_.size()) {
    throw Error(name_ + ": no declared column " + std::to_string(index));
  }
}

}  // namespace

std::unique_ptr<Query> CreateOdbcQuery(std::shared_ptr<ConnectionState> connection,
                                       std::string_view sql, std::vector<ColumnDecl> columns) {
  return std::make_unique<OdbcQuery>(std::move(connection), sql, std::move(columns));
}

}  // namespace vorta::odbc
