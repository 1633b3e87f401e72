// The loader's sessions over ODBC: the Windows test build has no libpq, so it
// reaches the server through the driver that VORTA_PG_ODBC names (under Wine,
// the host's psqlODBC through odbc32). The W API throughout, as the host
// drivers answer narrow calls in UTF-8 and Windows ones in the ANSI code page.
// Rows go in as multi-row INSERTs of quoted literals, which the server casts
// to each column's type as COPY would.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <stdexcept>

#include "platform/wide_text.h"
#include "tests/pg_session.h"

namespace vorta::testing {
namespace {

// Rows per INSERT, and the text an INSERT may grow to before it is sent.
constexpr size_t kRowsPerInsert = 500;
constexpr size_t kInsertBytes = 256 * 1024;

// "[SQLSTATE] message; ..." of a handle's diagnostic records.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  for (SQLSMALLINT record = 1; record <= 4; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetDiagRecW(type, handle, record, state, &native, message, 1024, &length))) {
      break;
    }
    text += (text.empty() ? "[" : "; [") + Narrow(state) + "] " + Narrow(message);
  }
  return text.empty() ? "no diagnostic from the driver" : text;
}

// An SQL string literal: quotes doubled (the server's strings conform to the
// standard, so a backslash is itself).
void AppendLiteral(std::string_view text, std::string* out) {
  out->push_back('\'');
  for (char c : text) {
    if (c == '\'') out->push_back('\'');
    out->push_back(c);
  }
  out->push_back('\'');
}

class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) {
      throw std::runtime_error("ODBC statement: " + Diagnostics(SQL_HANDLE_DBC, dbc));
    }
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Runs `sql` and every result it gives; throws on any failure.
  void Execute(const std::string& sql) {
    std::wstring wide = Widen(sql);
    SQLRETURN rc = SQLExecDirectW(stmt_, wide.data(), SQL_NTS);
    while (rc != SQL_NO_DATA) {
      Check(rc, sql);
      rc = SQLMoreResults(stmt_);
    }
  }

  // Runs `sql` and reads its first result.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::wstring wide = Widen(sql);
    Check(SQLExecDirectW(stmt_, wide.data(), SQL_NTS), sql);
    SQLSMALLINT columns = 0;
    Check(SQLNumResultCols(stmt_, &columns), sql);
    std::vector<bool> is_bit;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      // A buffer for the name although only the type is wanted: Wine's
      // odbc32 fails the call without one.
      SQLWCHAR name[256];
      SQLSMALLINT name_length = 0;
      SQLSMALLINT type = 0;
      SQLULEN size = 0;
      SQLSMALLINT digits = 0;
      SQLSMALLINT nullable = 0;
      Check(SQLDescribeColW(stmt_, c, name, 256, &name_length, &type, &size, &digits, &nullable),
            sql);
      is_bit.push_back(type == SQL_BIT);
    }
    std::vector<std::vector<std::string>> rows;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) != SQL_NO_DATA) {
      Check(rc, sql);
      auto& row = rows.emplace_back();
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        std::optional<std::string> text = Field(c, sql);
        if (text && is_bit[c - 1]) text = *text == "0" ? "f" : "t";  // as the server writes them
        row.push_back(text ? *text : "NULL");
      }
    }
    return rows;
  }

 private:
  // Column `c` of the current row as text, read in pieces; nullopt for null.
  std::optional<std::string> Field(SQLUSMALLINT c, const std::string& sql) {
    std::wstring text;
    wchar_t piece[1024];
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN rc = SQLGetData(stmt_, c, SQL_C_WCHAR, piece, sizeof piece, &indicator);
      if (rc == SQL_NO_DATA) break;
      Check(rc, sql);
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      const size_t room = sizeof piece / sizeof piece[0] - 1;
      const size_t got = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / 2 > room
                             ? room
                             : static_cast<size_t>(indicator) / 2;
      text.append(piece, got);
      if (rc == SQL_SUCCESS) break;
    }
    return Narrow(text);
  }

  void Check(SQLRETURN rc, const std::string& sql) {
    if (SQL_SUCCEEDED(rc)) return;
    throw std::runtime_error(Diagnostics(SQL_HANDLE_STMT, stmt_) + " in: " + sql.substr(0, 200));
  }

  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

class OdbcSession;

// The rows of a table must lie in the server's heap in the order they came,
// as COPY puts them, since the export reads without ORDER BY. Plain INSERTs
// do not keep that order: a later, smaller row goes into an earlier page
// that the free-space map says has room. So the rows go into a staging
// table with their ordinal, and CREATE TABLE AS (which writes pages in
// sequence, past the free-space map) rebuilds the table in that order;
// identity columns (the loader's primary keys) are set again afterwards.
class InsertSink : public PgRowSink {
 public:
  InsertSink(OdbcSession* session, std::string table_and_columns);

  void Add(const std::vector<std::optional<std::string>>& fields) override {
    sql_ += rows_ == 0 ? "insert into vorta_stage (" + columns_ + ") values (" : ", (";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) sql_ += ", ";
      if (fields[i]) {
        AppendLiteral(*fields[i], &sql_);
      } else {
        sql_ += "null";
      }
    }
    sql_ += ')';
    if (++rows_ == kRowsPerInsert || sql_.size() > kInsertBytes) Send();
  }

  void Finish() override;

 private:
  void Send();

  OdbcSession* session_;
  std::string table_;    // quoted name
  std::string columns_;  // quoted names, comma-separated
  std::string sql_;
  size_t rows_ = 0;
};

class OdbcSession : public PgSession {
 public:
  explicit OdbcSession(const std::string& connection_text) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::wstring text = Widen(connection_text);
    const SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr,
                                           SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      const std::string why = Diagnostics(SQL_HANDLE_DBC, dbc_);
      Free();
      throw std::runtime_error(why);
    }
    connected_ = true;
  }
  ~OdbcSession() override { Free(); }

  void Exec(const std::string& sql) override { Statement(dbc_).Execute(sql); }

  std::vector<std::vector<std::string>> Rows(const std::string& sql) override {
    return Statement(dbc_).Rows(sql);
  }

  void Begin() override { SetAutocommit(SQL_AUTOCOMMIT_OFF); }

  void Commit() override {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT))) {
      throw std::runtime_error("commit: " + Diagnostics(SQL_HANDLE_DBC, dbc_));
    }
    SetAutocommit(SQL_AUTOCOMMIT_ON);
  }

  std::unique_ptr<PgRowSink> AppendRows(const std::string& table_and_columns) override {
    return std::make_unique<InsertSink>(this, table_and_columns);
  }

 private:
  void SetAutocommit(SQLULEN mode) {
    if (!SQL_SUCCEEDED(
            SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), 0))) {
      throw std::runtime_error("autocommit: " + Diagnostics(SQL_HANDLE_DBC, dbc_));
    }
  }

  void Free() {
    if (connected_) SQLDisconnect(dbc_);
    connected_ = false;
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

InsertSink::InsertSink(OdbcSession* session, std::string table_and_columns) : session_(session) {
  const size_t open = table_and_columns.find(" (");
  table_ = table_and_columns.substr(0, open);
  columns_ = table_and_columns.substr(open + 2, table_and_columns.size() - open - 3);
  session_->Exec("drop table if exists vorta_stage");
  session_->Exec("create temporary table vorta_stage (like " + table_ +
                 ", vorta_ordinal bigserial)");
}

void InsertSink::Send() {
  session_->Exec(sql_);
  sql_.clear();
  rows_ = 0;
}

void InsertSink::Finish() {
  if (rows_ > 0) Send();
  const std::string name = table_.substr(1, table_.size() - 2);  // without its quotes
  const auto identities = session_->Rows(
      "select quote_ident(column_name) from information_schema.columns where table_schema = "
      "current_schema() and table_name = '" +
      name + "' and is_identity = 'YES'");
  const auto options =
      session_->Rows("select array_to_string(reloptions, ', ') from pg_class where oid = '" +
                     table_ + "'::regclass");
  session_->Exec("drop table " + table_);
  session_->Exec("create table " + table_ + " with (" + options.at(0).at(0) + ") as select " +
                 columns_ + " from vorta_stage order by vorta_ordinal");
  for (const auto& identity : identities) {
    session_->Exec("alter table " + table_ + " alter column " + identity[0] +
                   " set not null, alter column " + identity[0] +
                   " add generated by default as identity, add primary key (" + identity[0] + ")");
  }
  session_->Exec("drop table vorta_stage");
}

}  // namespace

std::unique_ptr<PgSession> PgSession::Connect(const PgServer& server, std::string_view database) {
  try {
    return std::make_unique<OdbcSession>(server.odbc + ";Database=" + std::string(database));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("PostgreSQL database " + std::string(database) + ": " + e.what());
  }
}

}  // namespace vorta::testing
