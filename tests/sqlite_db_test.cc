// What only the SQLite layer has: storage classes, the reads of the two
// journal modes, chunks spilled to a file, SQLite's locks and table forms.
// What every layer serves is tested in db_layers_test.cc, on the SQLite
// layer in both journal modes.
#include "db/sqlite/sqlite_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "db/connection_text.h"
#include "db/db.h"
#include "db/field_text.h"
#include "db/sqlite/sqlite_field.h"
#include "platform/clock.h"
#include "tests/schema.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using testing::Day;
using testing::Describe;
using testing::ErrorOf;
using testing::ExecSql;
using testing::QueryRows;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

std::unique_ptr<Connection> Connect(const std::string& path) {
  return testing::CreateConnection(DeclaredConnectionText(path, "S3cr3t;Pa55w0rd"));
}

// What reads differently in the two journal modes, streaming (WAL) and
// buffered (rollback journal), runs in both: the answers must be the same.
class SqliteDbTest : public ::testing::TestWithParam<const char*> {
 protected:
  // A database file in the test's journal mode, made with `schema`.
  std::string MakeDb(const std::string& name, std::string_view schema) {
    const std::string path = dir_ / name;
    ExecSql(path, "pragma journal_mode=" + std::string(GetParam()) + ";");
    ExecSql(path, schema);
    return path;
  }
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(JournalModes, SqliteDbTest, ::testing::Values("wal", "delete"));

struct FieldCase {
  std::string stored;  // SQL literal put into an untyped column
  ColumnKind kind;
  std::string expected;  // Describe() of the value, or the error message
};

// Every storage class against every kind, through an untyped column (which
// keeps whatever class it is given) in both the streaming and buffered reads.
TEST_P(SqliteDbTest, EachKindReadsTheStorageClassesThatCarryItsValues) {
  using K = ColumnKind;
  const std::vector<FieldCase> cases = {
      {"NULL", K::kInteger, "null"},
      {"NULL", K::kDecimal, "null"},
      {"NULL", K::kText, "null"},
      {"NULL", K::kDateTime, "null"},
      {"-2147483648", K::kInteger, "-2147483648"},
      {"2147483647", K::kAutoIncrement, "2147483647"},
      {"2147483648", K::kInteger,
       "v.x: INTEGER value 2147483648 cannot be read as integer (outside the 32-bit integer "
       "range)"},
      {"1.5", K::kInteger, "v.x: REAL value 1.5 cannot be read as integer"},
      {"'12'", K::kInteger, "v.x: TEXT value '12' cannot be read as integer"},
      {"X'01'", K::kInteger, "v.x: BLOB value cannot be read as integer"},
      {"0.1", K::kFloat, "0.10000000000000001"},
      {"-3", K::kFloat, "-3"},
      {"'0.1'", K::kFloat, "v.x: TEXT value '0.1' cannot be read as floating-point"},
      {"'12.5000'", K::kDecimal, "125000e-4"},
      {"'-0.75'", K::kDecimal, "-75e-2"},
      {"'-0.000'", K::kDecimal, "0e-3"},
      {"'18446744073709551615'", K::kDecimal, "18446744073709551615e-0"},
      {"'0.1234567890123456789'", K::kDecimal, "1234567890123456789e-19"},
      {"-9223372036854775808", K::kDecimal, "-9223372036854775808e-0"},
      // Rounded to 4 places from the exact binary value, not from its short text.
      {"2.00005", K::kDecimal, "20000e-4"},  // 2.0000499999999998834...
      {"1.00005", K::kDecimal, "10001e-4"},  // 1.0000500000000001055...
      {"-0.00001", K::kDecimal, "0e-4"},
      {"1e300", K::kDecimal,
       "v.x: REAL value 1.0000000000000001e+300 cannot be read as decimal (out of range)"},
      {"'1e5'", K::kDecimal, "v.x: TEXT value '1e5' cannot be read as decimal"},
      {"' 1.5'", K::kDecimal, "v.x: TEXT value ' 1.5' cannot be read as decimal"},
      {"'.5'", K::kDecimal, "v.x: TEXT value '.5' cannot be read as decimal"},
      {"'5.'", K::kDecimal, "v.x: TEXT value '5.' cannot be read as decimal"},
      {"''", K::kDecimal, "v.x: TEXT value '' cannot be read as decimal"},
      {"'18446744073709551616'", K::kDecimal,
       "v.x: TEXT value '18446744073709551616' cannot be read as decimal"},
      {"'0.12345678901234567890'", K::kDecimal,
       "v.x: TEXT value '0.12345678901234567890' cannot be read as decimal"},
      {"0", K::kBoolean, "0"},
      {"-7", K::kBoolean, "1"},
      {"1.0", K::kBoolean, "v.x: REAL value 1 cannot be read as boolean"},
      {"'True'", K::kBoolean, "v.x: TEXT value 'True' cannot be read as boolean"},
      {"42800.25", K::kDateTime, Day(DateTime{42800.25})},
      {"42800", K::kDateTime, Day(DateTime{42800})},
      {"-1.25", K::kDateTime, Day(DateTime{-1.25})},
      {"'2017-03-07'", K::kDateTime, Day(MakeDateTime(2017, 3, 7))},
      {"'2017-03-07 09:05'", K::kDateTime, Day(MakeDateTime(2017, 3, 7, 9, 5))},
      {"'2017-03-07T09:05:59'", K::kDateTime, Day(MakeDateTime(2017, 3, 7, 9, 5, 59))},
      {"'2017-03-07 09:05:59.125'", K::kDateTime, Day(MakeDateTime(2017, 3, 7, 9, 5, 59, 125))},
      {"'2016-02-29 23:59:59.9'", K::kDateTime, Day(MakeDateTime(2016, 2, 29, 23, 59, 59, 900))},
      {"'0100-01-01'", K::kDateTime, Day(MakeDateTime(100, 1, 1))},
      {"'9999-12-31 23:59:59.999'", K::kDateTime, Day(MakeDateTime(9999, 12, 31, 23, 59, 59, 999))},
      {"'0099-12-31'", K::kDateTime, "v.x: TEXT value '0099-12-31' cannot be read as date-time"},
      {"'2017-02-29'", K::kDateTime, "v.x: TEXT value '2017-02-29' cannot be read as date-time"},
      {"'2017-03-07 24:00'", K::kDateTime,
       "v.x: TEXT value '2017-03-07 24:00' cannot be read as date-time"},
      {"'2017-03-07 09:05:59.1234'", K::kDateTime,
       "v.x: TEXT value '2017-03-07 09:05:59.1234' cannot be read as date-time"},
      {"'2017-03-07 09:05:59.12'", K::kDateTime, Day(MakeDateTime(2017, 3, 7, 9, 5, 59, 120))},
      {"'07/03/2017'", K::kDateTime, "v.x: TEXT value '07/03/2017' cannot be read as date-time"},
      {"2958466", K::kDateTime,
       "v.x: INTEGER value 2958466 cannot be read as date-time (outside the years 100 to 9999)"},
      {"-657435.0", K::kDateTime,
       "v.x: REAL value -657435 cannot be read as date-time (outside the years 100 to 9999)"},
      // The last instant of 9999-12-31 rounds to the millisecond into the year
      // 10000, which no date text could show: refused here, as the formatter does.
      {"2958465.999999999", K::kDateTime,
       "v.x: REAL value 2958465.9999999991 cannot be read as date-time (outside the years 100 to "
       "9999)"},
      {"-657434.999999999", K::kDateTime, Day(DateTime{-657434.999999999})},
      {"X'00'", K::kDateTime, "v.x: BLOB value cannot be read as date-time"},
      {"'año ✓'", K::kText, "'año ✓'"},
      {"12", K::kLongText, "'12'"},
      {"0.5", K::kText, "'0.5'"},
      {"X'41'", K::kText, "v.x: BLOB value cannot be read as text"},
  };
  const std::string db = MakeDb("v.db", "create table v (k integer primary key, x);");
  std::string inserts;
  for (size_t i = 0; i < cases.size(); ++i) {
    inserts += "insert into v values (" + std::to_string(i) + ", " + cases[i].stored + ");";
  }
  ExecSql(db, inserts);
  auto connection = Connect(db);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto q = connection->CreateQuery("select x from v where k = :k", {{"x", cases[i].kind}});
    q->SetParam("k", static_cast<int64_t>(i));
    q->Open();
    EXPECT_EQ(ErrorOf([&] { throw Error(Describe(q->Get(0))); }), cases[i].expected)
        << "case " << i << ": " << cases[i].stored;
  }
}

// A REAL in a decimal column is rounded to 4 places exactly as glibc's
// "%.4f" rounds it, ties to even included, across the whole range.
TEST(SqliteField, RealToDecimalMatchesPrintfRounding) {
  std::mt19937_64 random(20240607);
  std::uniform_real_distribution<double> exponent(-12, 19);
  std::uniform_int_distribution<int64_t> sixteenths(-(int64_t{1} << 40), int64_t{1} << 40);
  for (int i = 0; i < 300000; ++i) {
    double real = 0;
    switch (i % 3) {
      case 0:  // any magnitude, either sign
        real = std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1);
        break;
      case 1:  // dyadic values: many lie exactly halfway between two results
        real = static_cast<double>(sixteenths(random)) / 32.0;
        break;
      default:  // just around the 4th place
        real =
            std::nextafter(static_cast<double>(sixteenths(random) % 100000000) / 10000.0 + 0.00005,
                           (i & 4) ? 1e300 : -1e300);
    }
    char text[400];
    std::snprintf(text, sizeof text, "%.4f", real);
    Decimal expected;
    RawField field;
    field.storage = Storage::kReal;
    field.real = real;
    if (!ParseDecimal(text, &expected)) {
      EXPECT_THROW(ConvertField(field, ColumnKind::kDecimal, "t.c"), Error) << text;
      continue;
    }
    const Decimal got = ConvertField(field, ColumnKind::kDecimal, "t.c").decimal;
    ASSERT_TRUE(got.negative == expected.negative && got.magnitude == expected.magnitude &&
                got.scale == 4)
        << text << " read as " << (got.negative ? "-" : "") << got.magnitude;
  }
}

// The result code of `sql` run by another program that does not wait for locks.
int ImpatientWriter(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

TEST_P(SqliteDbTest, AWriteTransactionIsOneChangeAndKeepsOtherWritersOut) {
  const std::string db = MakeDb("c.mdb", schema::kCompany);
  ExecSql(db, "insert into tbl_web_acciones values (1, 'Tbl_App_Saldos', 'A', 'N');");
  auto connection = Connect(db);
  const char* update = "update tbl_web_acciones set Status = 'EnP1'";
  {
    WriteTransaction transaction(*connection);
    EXPECT_EQ(connection->Execute(update), 1);
    EXPECT_EQ(ImpatientWriter(db, "delete from tbl_web_acciones"), SQLITE_BUSY);
    EXPECT_EQ(QueryRows(db, "select Status from tbl_web_acciones"), (Rows{{"N"}}))
        << "readers see the state before it";
  }  // left without Commit
  EXPECT_EQ(QueryRows(db, "select Status from tbl_web_acciones"), (Rows{{"N"}}));
  {
    WriteTransaction transaction(*connection);
    connection->Execute(update);
    transaction.Commit();
  }
  EXPECT_EQ(QueryRows(db, "select Status from tbl_web_acciones"), (Rows{{"EnP1"}}));
  EXPECT_EQ(ImpatientWriter(db, "delete from tbl_web_acciones"), SQLITE_OK);
}

// Queries of one connection take their own snapshots: a lookup opened while
// the export's main query is mid-result sees the newest data.
TEST_P(SqliteDbTest, AQueryOpenedDuringAnotherSeesTheNewestData) {
  const std::string db = MakeDb("c.mdb", schema::kCompany);
  ExecSql(db,
          "insert into tbl_web_acciones values (1, 'T', 'A', 'N'), (2, 'T', 'A', 'N');"
          "insert into tbl_app_Configuracion values (172, 'lineas', '0');");
  auto connection = Connect(db);
  auto main =
      connection->CreateQuery("select * from tbl_web_acciones", {{"Id", ColumnKind::kInteger}});
  auto conf = connection->CreateQuery("select * from tbl_app_Configuracion where Id = :Id",
                                      {{"Valor", ColumnKind::kText, 250}});
  conf->SetParam("Id", int64_t{172});
  main->Open();
  conf->Open();
  EXPECT_EQ(conf->Get(0).text, "0");
  ExecSql(db,
          "update tbl_app_Configuracion set Valor = '1'; insert into tbl_web_acciones values (3, "
          "'T', 'A', 'N');");
  conf->Close();
  conf->Open();
  EXPECT_EQ(conf->Get(0).text, "1");
  std::vector<int64_t> ids;
  for (; !main->AtEnd(); main->Next()) ids.push_back(main->Get(0).integer);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2})) << "the main query keeps its own snapshot";
  if (std::string_view(GetParam()) == "wal") {
    EXPECT_EQ(connection->stats().buffered_rows, 0) << "in WAL every query streams";
  }
}

// A result larger than the memory a query may hold (a few MiB of text here)
// is kept in chunks, the full ones in a temporary file: every row comes back
// in order, as of the Open, while other writers go on at once. In WAL the
// query streams until a write on its connection makes it copy the rest.
TEST_P(SqliteDbTest, ALargeResultIsHeldInBoundedChunksAsOfItsOpen) {
  const std::string db = MakeDb("c.mdb", "create table big (Id INTEGER, Txt TEXT);");
  constexpr int kRows = 4000;
  ExecSql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(kRows) +
                  ") INSERT INTO big SELECT i, printf('%1000d', i) FROM n;");
  auto connection = Connect(db);
  auto q = connection->CreateQuery("select * from big order by Id",
                                   {{"Id", ColumnKind::kInteger}, {"Txt", ColumnKind::kLongText}});
  q->Open();
  int expected = 1;
  for (; expected <= 10; ++expected, q->Next()) ASSERT_EQ(q->Get(0).integer, expected);
  connection->Execute("delete from big where Id > :n", {{"n", int64_t{kRows / 2}}});
  ExecSql(db, "insert into big values (0, 'another writer, not blocked');");
  for (; !q->AtEnd(); ++expected, q->Next()) {
    ASSERT_EQ(q->Get(0).integer, expected);
    char text[1001];
    std::snprintf(text, sizeof text, "%1000d", expected);
    ASSERT_EQ(q->Get(1).text, text);
  }
  EXPECT_EQ(expected, kRows + 1);
  EXPECT_GE(connection->stats().spilled_chunks, 2);
  q->Close();
  q->Open();
  int rows = 0;
  for (; !q->AtEnd(); q->Next()) ++rows;
  EXPECT_EQ(rows, kRows / 2 + 1);
}

// A column declared as never read is checked when the query opens, but its
// values are not copied (a large text here: the copy stays in memory where
// all of it would spill), and reading it is an error naming it, streamed or
// copied alike.
TEST_P(SqliteDbTest, AColumnDeclaredAsNeverReadIsCheckedButNotCopied) {
  const std::string db = MakeDb("c.mdb", "create table big (Id INTEGER, Txt TEXT, N INTEGER);");
  ExecSql(db,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
          "INSERT INTO big SELECT i, printf('%1000d', i), -i FROM n;");
  auto connection = Connect(db);
  const std::vector<ColumnDecl> columns = {{"Id", ColumnKind::kInteger},
                                           {"Txt", ColumnKind::kLongText, 0, /*read=*/false},
                                           {"N", ColumnKind::kInteger}};
  auto q = connection->CreateQuery("select * from big order by Id", columns);
  q->Open();
  int expected = 1;
  for (; !q->AtEnd(); ++expected, q->Next()) {
    ASSERT_EQ(q->Get(0).integer, expected);
    ASSERT_EQ(q->Get(2).integer, -expected);
  }
  EXPECT_EQ(expected, 4001);
  EXPECT_EQ(connection->stats().spilled_chunks, 0);
  q->Close();
  q->Open();
  try {
    q->Get(1);
    ADD_FAILURE() << "read a column declared as never read";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "big.Txt: declared as never read, and read");
  }
  auto missing = connection->CreateQuery("select Id, N from big",
                                         {{"Id", ColumnKind::kInteger}, columns[1], columns[2]});
  EXPECT_THROW(missing->Open(), Error) << "an unread column must still exist";
}

TEST(SqliteDbOpen, OpenFailsNamingTheFileAndCreatesNothing) {
  TempDir dir;
  {
    FILE* f = std::fopen((dir / "junk.mdb").c_str(), "w");
    std::fputs("Standard Jet DB, not SQLite at all, long enough to be read as a header page", f);
    std::fclose(f);
  }
  std::filesystem::create_directory(dir / "folder");
  std::fclose(std::fopen((dir / "empty.mdb").c_str(), "w"));
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir / "missing.mdb", dir / "missing.mdb: unable to open database file"},
      {dir / "junk.mdb", dir / "junk.mdb: file is not a database"},
      {dir / "folder", dir / "folder: not a regular file"},
      {dir / "empty.mdb", dir / "empty.mdb: empty file, not a database"},
  };
  for (const auto& c : cases) {
    auto connection = Connect(c.path);
    try {
      connection->Open();
      ADD_FAILURE() << c.path;
    } catch (const ConnectionError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.substr(0, c.error.size()), c.error);
      EXPECT_EQ(message.find("S3cr3t"), std::string::npos) << "never the password";
    }
    EXPECT_FALSE(connection->IsOpen());
  }
  EXPECT_EQ(testing::ListDir(dir.path()),
            (std::vector<std::string>{"empty.mdb", "folder", "junk.mdb"}));
  auto no_source = testing::CreateConnection("Provider=x;Password=S3cr3t");
  EXPECT_EQ(ErrorOf([&] { no_source->Open(); }), "connection text: no Data Source");
}

// A company file name can only ever name its own file, whatever it holds.
TEST(SqliteDbOpen, OpensExactlyTheFileAQuotedDataSourceNames) {
  TempDir dir;
  // Windows refuses a double quote in a file name.
  const std::string quoted =
      testing::kSeparator == '/' ? "say \"hi\" it's=.mdb" : "say 'hi' it's=.mdb";
  for (const std::string& name : {std::string("x.mdb;Data Source=other.mdb"), quoted}) {
    ExecSql(dir / name, "create table t (v VARCHAR(9)); insert into t values ('mine');");
    auto connection = testing::CreateConnection(CompanyConnectionText(dir / name, "p;w\"d"));
    auto q = connection->CreateQuery("select * from t", {{"v", ColumnKind::kText, 9}});
    q->Open();
    EXPECT_EQ(q->Get(0).text, "mine") << name;
  }
  EXPECT_EQ(testing::ListDir(dir.path()).size(), 2u);
}

// A query may stay open for the whole run (the settings lookup) while rows are
// written; its read must not pin the WAL, or no checkpoint could shrink it.
TEST(SqliteDbWal, AWriteEndsTheReadOfAQueryHeldOpen) {
  TempDir dir;
  const std::string path = dir / "dc.mdb";
  ExecSql(path, "pragma journal_mode=wal;");
  ExecSql(path, schema::kDataCenter);
  ExecSql(path, "insert into tbl_app_log (\"Desc\") values ('earlier');");
  auto connection = Connect(path);
  auto log =
      connection->CreateQuery("select * from tbl_app_log", {{"Desc", ColumnKind::kText, 255}});
  log->Open();
  for (int i = 0; i < 3; ++i) {
    connection->Execute("insert into tbl_app_log ([Desc]) values (:desc)", {{"desc", "line"}});
  }
  const Rows checkpoint = QueryRows(path, "pragma wal_checkpoint(passive)");
  EXPECT_EQ(checkpoint[0][2], checkpoint[0][1]) << "every WAL frame can be checkpointed";
}

// A statement waits for a locked database as long as the lock timeout, or
// until a stop is requested: an hour's timeout ends soon after the request.
TEST(SqliteDbLock, AStatementWaitsForALockedDatabaseUntilTheLockTimeoutOrAStop) {
  TempDir dir;
  const std::string path = dir / "c.mdb";
  ExecSql(path, "CREATE TABLE t (v INTEGER);");
  auto holder = Connect(path);
  holder->Execute("BEGIN IMMEDIATE");  // as the point of sale writing
  struct Case {
    int timeout_seconds;
    int stop_after_ms;  // -1: no stop
    int min_ms;         // below the stop's delay: a sleep under Wine may end a tick early
  };
  for (const Case& c : {Case{0, -1, 0}, Case{1, -1, 950}, Case{3600, 400, 300}}) {
    SCOPED_TRACE(c.timeout_seconds);
    StopFlag stop;
    DatabaseOptions options;
    options.lock_timeout = std::chrono::seconds(c.timeout_seconds);
    options.stop = &stop;
    auto waiter = CreateSqliteDatabase(options)->CreateConnection(DeclaredConnectionText(path, ""));
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
      if (c.stop_after_ms < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_after_ms));
      stop.Raise("SIGTERM");
    });
    EXPECT_EQ(ErrorOf([&] { waiter->Execute("INSERT INTO t VALUES (1)"); }),
              path + ": database is locked");
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_GE(waited, std::chrono::milliseconds(c.min_ms));
    // The margin holds a connection's open and a busy handler's last sleep
    // on a machine running many tests at once (under Wine, too).
    EXPECT_LT(waited, std::chrono::milliseconds(c.min_ms + 2500));
  }
  holder->Execute("ROLLBACK");
}

}  // namespace
}  // namespace vorta
