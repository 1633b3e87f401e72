// The Access-behaviour test driver (tests/access_driver/), through the
// driver manager as the program reaches it: each behaviour it presents, and
// its switch. Runs where scripts/with-access-driver.sh registers the driver.
#if defined(_WIN32)
#include <windows.h>
#endif
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include "db/connection_text.h"
#include "db/layers.h"
#include "db/odbc/odbc_text.h"
#include "tests/test_layers.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

std::u16string W(std::string_view text) { return ToUtf16(text); }
// ODBC's wide functions take a non-const SQLWCHAR pointer, and the cast relies on both types being
// 16-bit units. The reference parameter keeps temporaries out: the pointer is good only while the
// string lives and is not resized.
SQLWCHAR* Units(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// Keeps the low byte of each unit, so ASCII text comes out unchanged and other characters do not
// come out as UTF-8. The count is in units; callers holding a byte length divide it by
// sizeof(SQLWCHAR) first.
std::string Narrow(const SQLWCHAR* units, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += static_cast<char>(units[i]);
  return out;
}

// The result of one ODBC call. The fields after the return code stay empty or zero on plain
// success, and ok() also accepts SQL_SUCCESS_WITH_INFO.
struct Outcome {
  SQLRETURN rc = SQL_SUCCESS;
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
  bool ok() const { return SQL_SUCCEEDED(rc); }
};

// Has to follow the ODBC call directly, as the next call on the same handle discards its
// diagnostics; passing the call itself as the last argument ensures that, since it runs before the
// body. Only the first record is read, also when the call succeeded with information.
Outcome Diagnose(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) {
  Outcome outcome{rc, "", 0, ""};
  if (SQL_SUCCEEDED(rc) && rc != SQL_SUCCESS_WITH_INFO) return outcome;
  SQLWCHAR state[6] = {0}, message[1024] = {0};
  SQLSMALLINT length = 0;
  if (SQL_SUCCEEDED(
          SQLGetDiagRecW(type, handle, 1, state, &outcome.native, message, 1024, &length))) {
    outcome.state = Narrow(state, 5);
    outcome.message = Narrow(message, static_cast<size_t>(length));
  }
  return outcome;
}

// One connection through the driver, as the `access` layer makes it.
class Access {
 public:
  // The ODBC version has to be set on the environment before a connection handle can be allocated
  // from it. A refused connection is kept in connected_ instead of failing the test, so that tests
  // can examine the refusal. The items follow the file in the connection string and carry the
  // driver's switches or a password.
  explicit Access(const std::string& file, const std::string& items = "") {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::u16string text =
        W("Driver={Microsoft Access Driver (*.mdb)};Dbq=" + DriverPath(file) + ";" + items);
    connected_ = Diagnose(SQL_HANDLE_DBC, dbc_,
                          SQLDriverConnectW(dbc_, nullptr, Units(text), SQL_NTS, nullptr, 0,
                                            nullptr, SQL_DRIVER_NOPROMPT));
  }
  // Handles go in reverse order of creation: the statements, the session if one was made, then the
  // connection and its environment, since a parent cannot be freed while a child is in use.
  ~Access() {
    for (SQLHSTMT stmt : stmts_) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (connected_.ok()) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  const Outcome& connected() const { return connected_; }
  SQLHDBC dbc() const { return dbc_; }
  SQLHSTMT Stmt() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    stmts_.push_back(stmt);
    return stmt;
  }
  Outcome Exec(SQLHSTMT stmt, const std::string& sql) {
    std::u16string text = W(sql);
    return Diagnose(SQL_HANDLE_STMT, stmt, SQLExecDirectW(stmt, Units(text), SQL_NTS));
  }
  // A failed statement is recorded but does not end the test, so the returned handle may have no
  // cursor; a fetch on it then fails too.
  SQLHSTMT Query(const std::string& sql) {
    SQLHSTMT stmt = Stmt();
    const Outcome outcome = Exec(stmt, sql);
    EXPECT_TRUE(outcome.ok()) << sql << ": " << outcome.message;
    return stmt;
  }
  // For text-valued items only. SQLGetInfoW measures the buffer and the returned length in bytes,
  // hence the division.
  std::string Info(SQLUSMALLINT type) {
    SQLWCHAR text[128] = {0};
    SQLSMALLINT length = 0;
    SQLGetInfoW(dbc_, type, text, sizeof text, &length);
    return Narrow(text, static_cast<size_t>(length) / sizeof(SQLWCHAR));
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  std::vector<SQLHSTMT> stmts_;
  Outcome connected_;
};

// Errors and NULL come back as marker texts, so a comparison shows them as a mismatch. The
// indicator is the value's full length in bytes, even if the buffer cut it, so values must stay
// below 256 characters.
std::string Text(SQLHSTMT stmt, SQLUSMALLINT column) {
  SQLWCHAR text[256] = {0};
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, text, sizeof text, &indicator);
  if (!SQL_SUCCEEDED(rc)) return "<error>";
  if (indicator == SQL_NULL_DATA) return "NULL";
  return Narrow(text, static_cast<size_t>(indicator) / sizeof(SQLWCHAR));
}

// Another program's connection to a SQLite file, e.g. holding a write
// transaction.
class SqliteHolder {
 public:
  explicit SqliteHolder(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  // Closing rolls back a transaction that is still open, which releases its lock.
  ~SqliteHolder() { sqlite3_close(db_); }
  void Exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Replaces the whole file. Binary mode keeps the bytes as given, and the temporary stream is
// flushed and closed at the end of the statement, before a driver reads the file.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(PathOf(path), std::ios::binary) << text;
}

class AccessDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    VORTA_SKIP_UNAVAILABLE(TestLayer::kAccessOdbc);
    file_ = dir_.path() + "/store.mdb";
    // The two dates are stored differently, one as a day count and one as text. Day 45351 counted
    // from 30 December 1899 is 29 February 2024, and 0.5729166667 of a day is 13.75 hours, so the
    // first row reads 13:45.
    ExecSql(file_,
            "CREATE TABLE tbl_a (Id INTEGER PRIMARY KEY, Nombre VARCHAR(50), Precio CURRENCY, "
            "Activo BIT, Fecha DATETIME, Nota MEMO);"
            "INSERT INTO tbl_a VALUES (1, 'uno', '12.5', 1, 45351.5729166667, 'x'),"
            " (2, 'dos', -0.75, 0, '2024-03-01 13:45:00.250', NULL);"
            "CREATE TABLE tbl_b (Id INTEGER PRIMARY KEY, AId LONG);"
            "INSERT INTO tbl_b VALUES (10, 1);");
  }
  TempDir dir_;
  std::string file_;
};

TEST_F(AccessDriver, ReportsTheAccessDbmsAndItsSwitch) {
  Access access(file_);
  ASSERT_TRUE(access.connected().ok()) << access.connected().message;
  EXPECT_EQ(access.Info(SQL_DBMS_NAME), "ACCESS");
  EXPECT_EQ(access.Info(SQL_IDENTIFIER_QUOTE_CHAR), "`");
  SQLUSMALLINT behaviour = 0;
  SQLGetInfoW(access.dbc(), SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr);
  EXPECT_EQ(behaviour, SQL_CB_CLOSE);
  // "top N" as Access speaks it.
  SQLHSTMT stmt = access.Query("select top 1 Nombre from tbl_a order by Id");
  EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  // The table has two rows, so the end after one shows that "top 1" was applied.
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);

  Access sqlite(file_, "Dbms=0;CloseOnCommit=0");
  EXPECT_NE(sqlite.Info(SQL_DBMS_NAME), "ACCESS");
  // The variable still holds SQL_CB_CLOSE from the first connection, so a call that wrote nothing
  // would fail the next check.
  SQLGetInfoW(sqlite.dbc(), SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr);
  EXPECT_NE(behaviour, SQL_CB_CLOSE);
}

// Every declared type of the SQLite type table, as the Access type it stands
// for: its SQL type, size, digits and type name, and whether it numbers
// itself. Each is a table of its own, as a table has one key. (SQLite takes
// AUTOINCREMENT only after INTEGER PRIMARY KEY.)
TEST_F(AccessDriver, ReportsTheAccessTypeOfEachDeclaredType) {
  struct Case {
    const char* declared;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
    const char* name;
    bool counter = false;
  };
  // The position in this array names the table: entry 13, CURRENCY, is queried as tbl_t13 below,
  // so new types go after it or that name changes too. A declared length decides between short and
  // long text: TEXT(255) is VARCHAR of size 255, plain TEXT is LONGCHAR.
  const Case cases[] = {{"INTEGER", SQL_INTEGER, 10, 0, "INTEGER"},
                        {"INT", SQL_INTEGER, 10, 0, "INTEGER"},
                        {"LONG", SQL_INTEGER, 10, 0, "INTEGER"},
                        {"SMALLINT", SQL_SMALLINT, 5, 0, "SMALLINT"},
                        {"SHORT", SQL_SMALLINT, 5, 0, "SMALLINT"},
                        {"BYTE", SQL_TINYINT, 3, 0, "BYTE"},
                        {"INTEGER PRIMARY KEY", SQL_INTEGER, 10, 0, "COUNTER", true},
                        {"INTEGER PRIMARY KEY AUTOINCREMENT", SQL_INTEGER, 10, 0, "COUNTER", true},
                        {"COUNTER", SQL_INTEGER, 10, 0, "COUNTER", true},
                        {"DOUBLE", SQL_DOUBLE, 15, 0, "DOUBLE"},
                        {"FLOAT", SQL_DOUBLE, 15, 0, "DOUBLE"},
                        {"REAL", SQL_REAL, 7, 0, "REAL"},
                        {"SINGLE", SQL_REAL, 7, 0, "REAL"},
                        {"CURRENCY", SQL_NUMERIC, 19, 4, "CURRENCY"},
                        {"MONEY", SQL_NUMERIC, 19, 4, "CURRENCY"},
                        {"DECIMAL(19,4)", SQL_NUMERIC, 19, 4, "DECIMAL"},
                        {"NUMERIC(19,4)", SQL_NUMERIC, 19, 4, "DECIMAL"},
                        {"BIT", SQL_BIT, 1, 0, "BIT"},
                        {"BOOLEAN", SQL_BIT, 1, 0, "BIT"},
                        {"YESNO", SQL_BIT, 1, 0, "BIT"},
                        {"DATETIME", SQL_TYPE_TIMESTAMP, 19, 0, "DATETIME"},
                        {"DATE", SQL_TYPE_TIMESTAMP, 19, 0, "DATETIME"},
                        {"VARCHAR(50)", SQL_WVARCHAR, 50, 0, "VARCHAR"},
                        {"TEXT(255)", SQL_WVARCHAR, 255, 0, "VARCHAR"},
                        {"CHAR(10)", SQL_WVARCHAR, 10, 0, "VARCHAR"},
                        {"TEXT", SQL_WLONGVARCHAR, 1073741823, 0, "LONGCHAR"},
                        {"MEMO", SQL_WLONGVARCHAR, 1073741823, 0, "LONGCHAR"},
                        {"LONGTEXT", SQL_WLONGVARCHAR, 1073741823, 0, "LONGCHAR"}};
  std::string ddl;
  for (size_t i = 0; i < std::size(cases); ++i) {
    ddl += "CREATE TABLE tbl_t" + std::to_string(i) + " (c " + cases[i].declared + ", d INT);";
  }
  ExecSql(file_, ddl);
  Access access(file_);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.declared);
    SQLHSTMT stmt = access.Query("select c from tbl_t" + std::to_string(i));
    SQLSMALLINT type = 0, digits = 0;
    SQLULEN size = 0;
    // These tables have no rows, so the description can only come from the declared type, not from
    // a stored value.
    SQLDescribeColW(stmt, 1, nullptr, 0, nullptr, &type, &size, &digits, nullptr);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(digits, c.digits);
    SQLWCHAR name[64] = {0};
    SQLSMALLINT length = 0;
    // Neither SQL_TRUE nor SQL_FALSE, so a call that leaves it alone fails the comparison.
    SQLLEN counter = -1;
    SQLColAttributeW(stmt, 1, SQL_DESC_TYPE_NAME, name, sizeof name, &length, nullptr);
    SQLColAttributeW(stmt, 1, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &counter);
    EXPECT_EQ(Narrow(name, static_cast<size_t>(length) / sizeof(SQLWCHAR)), c.name);
    EXPECT_EQ(counter, c.counter ? SQL_TRUE : SQL_FALSE);
  }
  Access plain(file_, "Types=0");
  SQLHSTMT raw = plain.Query("select c from tbl_t13");  // CURRENCY
  SQLSMALLINT type = 0;
  SQLDescribeColW(raw, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
  EXPECT_NE(type, SQL_NUMERIC);
}

// Values as the Access driver gives them: true is -1 as integer and text,
// currency text has a decimal comma, day counts and text dates become
// timestamps; read one by one and in bound blocks.
TEST_F(AccessDriver, ConvertsValuesAsAccessGivesThem) {
  Access access(file_);
  SQLHSTMT stmt = access.Query("select Activo, Precio, Fecha from tbl_a order by Id");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  SQLINTEGER flag = 0;
  SQLLEN indicator = 0;
  SQLGetData(stmt, 1, SQL_C_SLONG, &flag, 0, &indicator);
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(Text(stmt, 2), "12,5000");
  SQL_TIMESTAMP_STRUCT stamp{};
  SQLGetData(stmt, 3, SQL_C_TYPE_TIMESTAMP, &stamp, sizeof stamp, &indicator);
  // The day count is not exact: its fraction gives about 49500.000003 seconds, which must still
  // read as 13:45:00.
  EXPECT_EQ(std::vector<int>(
                {stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second}),
            std::vector<int>({2024, 2, 29, 13, 45, 0}));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
  unsigned char bit = 9;
  SQLGetData(stmt, 1, SQL_C_BIT, &bit, 1, &indicator);
  EXPECT_EQ(bit, 0);
  SQL_NUMERIC_STRUCT numeric{};
  SQLGetData(stmt, 2, SQL_C_NUMERIC, &numeric, sizeof numeric, &indicator);
  // In SQL_NUMERIC_STRUCT a sign of 0 means negative and val holds the scaled magnitude, lowest
  // byte first: 0.75 at scale 4 is 7500, that is 76 + 256 * 29.
  EXPECT_EQ(numeric.sign, 0);
  EXPECT_EQ(numeric.scale, 4);
  EXPECT_EQ(numeric.val[0] + 256 * numeric.val[1], 7500);
  EXPECT_EQ(Text(stmt, 3), "2024-03-01 13:45:00.250");

  // Bound, two rows a fetch, as the layer reads.
  SQLHSTMT block = access.Stmt();
  SQLSetStmtAttr(block, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  SQLULEN fetched = 0;
  SQLSetStmtAttr(block, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  ASSERT_TRUE(access.Exec(block, "select Activo, Precio from tbl_a order by Id").ok());
  SQLBIGINT flags[2] = {0, 0};
  SQLLEN flag_indicators[2], price_indicators[2];
  SQLWCHAR prices[2][32];
  SQLBindCol(block, 1, SQL_C_SBIGINT, flags, 0, flag_indicators);
  // Columns are bound as arrays, and the buffer length is also the step from one row's text to the
  // next, so it is the size of one element, not of the whole array.
  SQLBindCol(block, 2, SQL_C_WCHAR, prices, sizeof prices[0], price_indicators);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(block)));
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(flags[0], -1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(Narrow(prices[0], static_cast<size_t>(price_indicators[0]) / sizeof(SQLWCHAR)),
            "12,5000");
  EXPECT_EQ(Narrow(prices[1], static_cast<size_t>(price_indicators[1]) / sizeof(SQLWCHAR)),
            "-0,7500");

  Access point(file_, "DecimalComma=0;TrueMinusOne=0");
  SQLHSTMT plain = point.Query("select Activo, Precio from tbl_a order by Id");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(plain)));
  EXPECT_EQ(Text(plain, 1), "1");
  EXPECT_EQ(Text(plain, 2), "12.5000");
}

TEST_F(AccessDriver, NamesAJoinsClashingColumnsByAlias) {
  for (const char* items : {"", "JoinNames=0"}) {
    Access access(file_, items);
    // Both tables have an Id, while AId exists in tbl_b alone, so of the first three columns just
    // the two Id columns get their alias in front. With the switch off they keep the bare name
    // twice.
    SQLHSTMT stmt = access.Query("select B.*, A.* from tbl_b B inner join tbl_a A on A.Id = B.AId");
    std::vector<std::string> names;
    for (SQLUSMALLINT i = 1; i <= 3; ++i) {
      SQLWCHAR name[64] = {0};
      SQLSMALLINT length = 0;
      // Here the buffer size and the returned length are in characters, so the length is not
      // divided.
      SQLDescribeColW(stmt, i, name, 64, &length, nullptr, nullptr, nullptr, nullptr);
      names.push_back(Narrow(name, static_cast<size_t>(length)));
    }
    if (*items == '\0') {
      EXPECT_EQ(names, (std::vector<std::string>{"B.Id", "AId", "A.Id"}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"Id", "AId", "Id"}));
    }
  }
}

// What the driver refuses: 64-bit integer parameters, text over 255
// characters unless bound as long text, timeouts and the row limit.
TEST_F(AccessDriver, RefusesWhatAccessCannotTake) {
  Access access(file_);
  SQLHSTMT stmt = access.Stmt();
  SQLBIGINT big = 1;
  // HYC00 is the state for an optional feature that is not implemented. The binding call itself
  // fails, before any statement is run.
  EXPECT_EQ(Diagnose(SQL_HANDLE_STMT, stmt,
                     SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                      &big, 0, nullptr))
                .state,
            "HYC00");
  std::u16string long_text(300, u'x');
  // In bytes, two for each unit. The driver reads this variable and the text when the statement
  // runs, not when they are bound, so both must outlive Exec.
  SQLLEN length = static_cast<SQLLEN>(long_text.size() * 2);
  for (SQLSMALLINT type : {SQLSMALLINT{SQL_WVARCHAR}, SQLSMALLINT{SQL_WLONGVARCHAR}}) {
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // The column is the same MEMO in both passes; the declared parameter type alone decides
    // whether 300 characters are accepted.
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, type, 300, 0, Units(long_text), length,
                     &length);
    const Outcome outcome = access.Exec(stmt, "update tbl_a set Nota = ? where Id = 2");
    if (type == SQL_WVARCHAR) {
      EXPECT_EQ(outcome.state, "22001");
    } else {
      EXPECT_TRUE(outcome.ok()) << outcome.message;
    }
  }
  EXPECT_EQ(
      Diagnose(SQL_HANDLE_STMT, stmt,
               SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0))
          .state,
      "HYC00");
  EXPECT_EQ(Diagnose(SQL_HANDLE_DBC, access.dbc(),
                     SQLSetConnectAttr(access.dbc(), SQL_ATTR_LOGIN_TIMEOUT,
                                       reinterpret_cast<SQLPOINTER>(5), 0))
                .rc,
            SQL_ERROR);

  Access lenient(file_, "RefuseBigint=0;TextLimit=0;RefuseTimeouts=0");
  SQLHSTMT other = lenient.Stmt();
  EXPECT_TRUE(SQL_SUCCEEDED(SQLBindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT,
                                             0, 0, &big, 0, nullptr)));
  EXPECT_TRUE(SQL_SUCCEEDED(
      SQLSetStmtAttr(other, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0)));
}

TEST_F(AccessDriver, ACommitClosesEveryCursorOfTheConnection) {
  Access access(file_);
  SQLSetConnectAttr(access.dbc(), SQL_ATTR_AUTOCOMMIT,
                    reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  SQLHSTMT reader = access.Query("select Id from tbl_a order by Id");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(reader)));
  ASSERT_TRUE(access.Exec(access.Stmt(), "update tbl_b set AId = 2").ok());
  ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, access.dbc(), SQL_COMMIT)));
  // Row 2 is still unread, so without the closing this fetch would succeed.
  EXPECT_FALSE(SQL_SUCCEEDED(SQLFetch(reader)));
  EXPECT_EQ(QueryRows(file_, "SELECT AId FROM tbl_b"),
            (std::vector<std::vector<std::string>>{{"2"}}));
}

// Whether a write that commits itself closes the connection's other cursors
// is not documented for the Access driver. With the driver closing them
// (AutocommitCloses=1), a query of the layer that is still on its rows keeps
// every row of its Open: the layer holds them before any such write. 600 rows
// and a long text span several blocks and one-row fetches.
TEST_F(AccessDriver, AnAutocommitWriteThatClosesCursorsLosesNoRowOfAnOpenQuery) {
  // Ids 1 to 600, each with a text made from its own Id so that a mixed-up row can be recognised.
  ExecSql(file_,
          "CREATE TABLE tbl_n (Id INTEGER, Nota MEMO);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)"
          " INSERT INTO tbl_n SELECT i, 'nota ' || i FROM n;");
  Access access(file_, "AutocommitCloses=1");
  // First the driver alone, to prove that the switch does close an open cursor; otherwise the
  // check of the layer below would show nothing.
  SQLHSTMT reader = access.Query("select Id from tbl_n");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(reader)));
  ASSERT_TRUE(access.Exec(access.Stmt(), "update tbl_b set AId = 3").ok());
  EXPECT_FALSE(SQL_SUCCEEDED(SQLFetch(reader))) << "the driver closed the cursor";

  auto database = vorta::CreateDatabase(
      "odbc:Driver={Microsoft Access Driver (*.mdb)};Dbq={file};AutocommitCloses=1", {});
  auto connection = database->CreateConnection(DeclaredConnectionText(file_, ""));
  auto query =
      connection->CreateQuery("select Id, Nota from tbl_n",
                              {{"Id", ColumnKind::kInteger}, {"Nota", ColumnKind::kLongText}});
  query->Open();
  int64_t rows = 0, sum = 0;
  for (; !query->AtEnd(); query->Next()) {
    // True at rows 1, 101, 201, 301, 401 and 501, so six inserts with Ids 101 to 601 fall among
    // the reads. Each commits itself and would close an open cursor.
    if (++rows % 100 == 1) {
      connection->Execute("insert into tbl_b (Id, AId) values (:id, 1)", {{"id", 100 + rows}});
    }
    sum += query->Get(0).integer;
    EXPECT_EQ(query->Get(1).text, "nota " + std::to_string(query->Get(0).integer));
  }
  EXPECT_EQ(rows, 600);
  // The count and the sum together reveal a row that was lost, or replaced by a repeated one: 1 to
  // 600 add up to 180300.
  EXPECT_EQ(sum, 600 * 601 / 2);
  EXPECT_EQ(QueryRows(file_, "SELECT count(*) FROM tbl_b"),
            (std::vector<std::vector<std::string>>{{"7"}}));
}

// The Access driver's top N returns every row tied with the N-th, which the
// driver cannot tell over a SQLite file. With the driver returning every row
// (TopTies=1), the layer still delivers N.
TEST_F(AccessDriver, TopNDeliversNRowsWhenTheDriverReturnsTies) {
  ExecSql(file_, "INSERT INTO tbl_b VALUES (11, 1), (12, 1);");
  Access access(file_, "TopTies=1");
  // All three rows of tbl_b have AId 1 and so tie for first place.
  SQLHSTMT raw = access.Query("select top 1 Id from tbl_b order by AId desc");
  int fetched = 0;
  while (SQL_SUCCEEDED(SQLFetch(raw))) ++fetched;
  EXPECT_EQ(fetched, 3) << "the driver returns the ties";

  auto database = vorta::CreateDatabase(
      "odbc:Driver={Microsoft Access Driver (*.mdb)};Dbq={file};TopTies=1", {});
  auto connection = database->CreateConnection(DeclaredConnectionText(file_, ""));
  auto query = connection->CreateQuery("select top 1 Id from tbl_b order by AId desc",
                                       {{"Id", ColumnKind::kInteger}});
  int rows = 0;
  for (query->Open(); !query->AtEnd(); query->Next()) ++rows;
  EXPECT_EQ(rows, 1);
}

// A database another connection writes to is answered at once with the
// engine's "currently locked" error in the system's language.
TEST_F(AccessDriver, AnswersALockedRowAtOnce) {
  SqliteHolder holder(file_);  // holds a write transaction
  // BEGIN IMMEDIATE takes the write lock at once, and without a COMMIT it stays until the holder
  // is destroyed at the end of the test.
  holder.Exec("BEGIN IMMEDIATE; UPDATE tbl_a SET Nombre = 'held' WHERE Id = 1;");
  Access access(file_);
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome =
      access.Exec(access.Stmt(), "update tbl_a set Nombre = 'mine' where Id = 1");
  // The bound rules out a wait for the lock, which cannot be released while this thread is still
  // inside Exec.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(outcome.state, "HY000");
  EXPECT_EQ(outcome.native, -3218);
  EXPECT_NE(outcome.message.find("bloqueado"), std::string::npos) << outcome.message;
}

TEST_F(AccessDriver, ListsLinkedTablesAsSynonyms) {
  Access access(file_, "Linked=tbl_b");
  std::vector<std::string> rows;
  for (const char* types : {"", "'TABLE'", "SYNONYM"}) {
    SQLHSTMT stmt = access.Stmt();
    std::u16string filter = W(types);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0,
                                         *types ? Units(filter) : nullptr, *types ? SQL_NTS : 0)));
    // Columns 3 and 4 of the SQLTables result are the table's name and type.
    std::string listed;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) listed += Text(stmt, 3) + ":" + Text(stmt, 4) + " ";
    rows.push_back(listed);
  }
  // The result is ordered by type before name, so the synonym tbl_b comes ahead of tbl_a.
  EXPECT_EQ(rows, (std::vector<std::string>{"tbl_b:SYNONYM tbl_a:TABLE ", "tbl_a:TABLE ",
                                            "tbl_b:SYNONYM "}));
}

TEST_F(AccessDriver, TakesBracesInThePasswordLiterally) {
  WriteFile(file_ + ".password", "{secret}");
  EXPECT_TRUE(Access(file_, "PWD={secret}").connected().ok());
  // Copied, because the reference returned by connected() ends with the temporary Access.
  const Outcome wrong = Access(file_, "PWD=secret").connected();
  EXPECT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.native, -1905);
  // An error text must not repeat the password that was tried.
  EXPECT_EQ(wrong.message.find("secret"), std::string::npos);
  EXPECT_FALSE(Access(file_).connected().ok());
  // A value runs to the next ";", braces or not: such a password cannot be given.
  WriteFile(file_ + ".password", "se;cret");
  EXPECT_FALSE(Access(file_, "PWD={se;cret}").connected().ok());
  // Switched off, braces quote the value as for any other item.
  EXPECT_TRUE(Access(file_, "LiteralPwd=0;PWD={se;cret}").connected().ok());
}

TEST_F(AccessDriver, DoublesTheLengthOfLongAnsiText) {
  // With a precision, SQLite's %c repeats the character, here 600 times.
  ExecSql(file_, "UPDATE tbl_a SET Nota = printf('%.600c', 'n') WHERE Id = 1;");
  for (const char* items : {"", "DoubledLength=0"}) {
    Access access(file_, items);
    SQLHSTMT stmt = access.Query("select Nota from tbl_a where Id = 1");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    char piece[16];
    SQLLEN indicator = 0;
    // The buffer takes 15 characters and the terminator, but the indicator reports the length of
    // the whole value: 600 characters, doubled to 1200 unless the switch is off.
    SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &indicator);
    EXPECT_EQ(indicator, *items ? 600 : 1200) << items;
  }
}

}  // namespace
}  // namespace vorta::testing
