// The database interface as every layer must serve it: SQLite files (in both
// journal modes: the SQLite layer copies a rollback-journal file's rows at
// Open and streams a WAL file's), SQLite files through the SQLite ODBC driver
// and through the Access-behaviour driver, and PostgreSQL through its ODBC
// driver. Fixtures are SQLite files the layer store publishes; SQLite's own
// storage-class rules are tested in sqlite_db_test.cc.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/date_time.h"
#include "base/error.h"
#include "db/connection_text.h"
#include "db/db.h"
#include "db/layers.h"
#include "tests/e2e_util.h"
#include "tests/schema.h"
#include "tests/test_layers.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kPassword = "S3cr3t;Pa55w0rd";
constexpr const char* kPlainPassword = "S3cr3t!Pa55w0rd";

// A decimal by value: 12.5 and 12.5000 are one amount (a layer may keep or
// give either).
Value ByValue(Value v) {
  while (v.kind == ColumnKind::kDecimal && v.decimal.scale > 0 && v.decimal.magnitude % 10 == 0) {
    v.decimal.magnitude /= 10;
    --v.decimal.scale;
  }
  return v;
}

// A company database and a data-center database of the layer.
class DbLayers : public ::testing::TestWithParam<TestLayer> {
 protected:
  void SetUp() override {
    VORTA_SKIP_UNAVAILABLE(GetParam());
    store_ = std::make_unique<LayerStore>(GetParam());
    ExecSql(company_, schema::kCompany);
    ExecSql(data_center_, schema::kDataCenter);
  }
  // Seeds the SQLite files, then makes them the layer's data.
  void Publish(std::string_view company_sql = {}) {
    if (!company_sql.empty()) ExecSql(company_, company_sql);
    store_->Publish(dir_.path());
    database_ = store_->CreateDatabase();
  }
  // The Access driver takes no ";" in PWD: a plain password there.
  const char* Password() const {
    return GetParam() == TestLayer::kAccessOdbc ? kPlainPassword : kPassword;
  }
  std::unique_ptr<Connection> Connect(const std::string& path) {
    return database_->CreateConnection(DeclaredConnectionText(path, Password()));
  }
  bool IsPostgres() const { return GetParam() == TestLayer::kPostgresOdbc; }
  bool IsSqlite() const { return IsSqliteLayer(GetParam()); }
  // The SQLite layer's error is `message` itself; the ODBC layers name the
  // database's path before it.
  void ExpectMessage(const std::string& error, const std::string& message) const {
    if (IsSqlite()) {
      EXPECT_EQ(error, message);
    } else {
      EXPECT_TRUE(error.ends_with(": " + message)) << error;
    }
  }

  TempDir dir_;
  const std::string company_ = dir_ / "empresa.mdb";
  const std::string data_center_ = dir_ / "nodaris.mdb";
  std::unique_ptr<LayerStore> store_;
  std::unique_ptr<Database> database_;
};

INSTANTIATE_TEST_SUITE_P(Layers, DbLayers, ::testing::ValuesIn(kDbTestLayers), LayerParamName());

// A connection counts the statements it runs: each query opened that was not
// open, each command executed; a write transaction's begin and end are none.
TEST_P(DbLayers, AConnectionCountsTheQueriesItOpensAndTheCommandsItExecutes) {
  Publish("insert into tbl_app_Configuracion values (169, 'tienda', '001');");
  auto connection = Connect(company_);
  auto conf = connection->CreateQuery("select Valor from tbl_app_Configuracion where Id = :Id",
                                      {{"Valor", ColumnKind::kText, 250}});
  conf->SetParam("Id", int64_t{169});
  conf->Open();
  conf->Open();  // open already: nothing runs
  conf->Reopen({{"Id", int64_t{169}}});
  EXPECT_EQ(connection->stats().statements, 2);
  WriteTransaction write(*connection);
  EXPECT_EQ(connection->Execute("update tbl_app_Configuracion set Valor = '002' where Id = 169"),
            1);
  write.Commit();
  EXPECT_EQ(connection->stats().statements, 3);
}

TEST_P(DbLayers, ParametersSelectRowsOnEveryReopenOfOnePreparedStatement) {
  Publish("insert into tbl_app_Configuracion values (169, 'tienda', '001'), (168, 's', '1');");
  auto connection = Connect(company_);
  auto conf = connection->CreateQuery("select * from tbl_app_Configuracion where Id = :Id",
                                      {{"id", ColumnKind::kAutoIncrement},
                                       {"NOMBRE", ColumnKind::kText, 50},
                                       {"Valor", ColumnKind::kText, 250}});
  conf->SetParam("Id", "169");
  conf->Open();  // opens the connection too
  EXPECT_TRUE(connection->IsOpen());
  EXPECT_EQ(Describe(conf->Get(2)), "'001'");
  const int64_t prepared = connection->stats().prepares;
  const struct {
    bool as_text;
    int id;
    const char* valor;
  } lookups[] = {{false, 168, "'1'"}, {true, 170, nullptr}, {false, 169, "'001'"}};
  for (const auto& lookup : lookups) {
    conf->Close();
    if (lookup.as_text) {
      conf->SetParam("Id", std::to_string(lookup.id));
    } else {
      conf->SetParam("Id", int64_t{lookup.id});
    }
    conf->Open();
    EXPECT_EQ(conf->AtEnd(), lookup.valor == nullptr) << lookup.id;
    EXPECT_EQ(Describe(conf->Get(2)), lookup.valor ? lookup.valor : "null") << lookup.id;
  }
  EXPECT_EQ(connection->stats().prepares, prepared) << "the statement is reused";
  // A parameter without a value, or a value the SQL has no parameter for,
  // fails naming the parameter.
  auto mismatched = connection->CreateQuery("select * from tbl_app_Configuracion where Id = :Id",
                                            {{"Valor", ColumnKind::kText, 250}});
  ExpectMessage(ErrorOf([&] { mismatched->Open(); }),
                "tbl_app_Configuracion: parameter :Id has no value");
  mismatched->SetParam("Id", int64_t{1});
  mismatched->SetParam("Ld", int64_t{1});
  ExpectMessage(ErrorOf([&] { mismatched->Open(); }),
                "tbl_app_Configuracion: the SQL has no parameter :Ld");
}

TEST_P(DbLayers, TopAndTheJoinOfTwoIdsReadAsOnEveryLayer) {
  Publish(
      "insert into Tbl_App_Saldos (Id, Total, Tipo) values (7, '12.5000', 'V');"
      "insert into tbl_web_acciones values (7, 'Tbl_App_Saldos', 'A', 'EnP1'),"
      " (9, 'Tbl_App_Saldos', 'B', 'EnP1'), (7, 'Tbl_App_Saldos', 'C', 'N');");
  auto connection = Connect(company_);
  auto q = connection->CreateQuery(
      "select B.*, A.*\n\nfrom tbl_web_acciones as A left join Tbl_App_Saldos as B on A.Id = B.Id"
      "\n\nwhere A.Tabla = 'Tbl_App_Saldos' and A.Status = :status",
      {{"B.Id", ColumnKind::kInteger},
       {"A.Id", ColumnKind::kInteger},
       {"Total", ColumnKind::kDecimal},
       {"accion", ColumnKind::kText, 255}});
  q->SetParam("status", "EnP1");
  q->Open();
  Rows rows;
  for (; !q->AtEnd(); q->Next()) {
    rows.push_back({Describe(q->Get(0)), Describe(q->Get(1)), Describe(ByValue(q->Get(2))),
                    Describe(q->Get(3))});
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{{"7", "7", "125e-1", "'A'"}, {"null", "9", "null", "'B'"}}));

  using Texts = std::vector<std::string>;
  const struct {
    const char* sql;
    Texts rows;
  } tops[] = {
      {"select top 1 * from tbl_web_acciones order by Accion", {"A"}},
      {"SELECT TOP 2 * FROM tbl_web_acciones where Accion <> 'top 1' order by Accion;", {"A", "B"}},
      {"select distinct top 2 Accion from tbl_web_acciones order by Accion", {"A", "B"}},
      {"select * from tbl_web_acciones order by Accion", {"A", "B", "C"}},
  };
  for (const auto& c : tops) {
    auto top = connection->CreateQuery(c.sql, {{"Accion", ColumnKind::kText, 255}});
    top->Open();
    Texts seen;
    for (; !top->AtEnd(); top->Next()) seen.push_back(std::string(top->Get(0).text));
    EXPECT_EQ(seen, c.rows) << c.sql;
  }
}

TEST_P(DbLayers, EachKindReadsItsColumnsExactly) {
  const std::string memo(1 << 20, 'm');  // a 1 MB long text arrives whole
  Publish(
      "insert into Tbl_App_Saldos (Id, Total, Fecha, Tipo, Descuento, Credito, Corte, Iva) values"
      " (1, '1234567890.1234', '2017-03-07 09:05:00.123', 'Año ñ €', 0.1, -1, 0, -2147483648),"
      " (2, '-0.0001', '1899-12-29 06:00:00', '', 1e300, 1, 1, 2147483647),"
      " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
      "insert into tbl_app_kardex (Id, Nombre) values (1, '" +
      memo + "'), (2, 'Exportación \xF0\x9F\x98\x80'), (3, NULL);");
  auto connection = Connect(company_);
  auto saldos = connection->CreateQuery("select * from Tbl_App_Saldos order by Id",
                                        {{"Total", ColumnKind::kDecimal},
                                         {"Fecha", ColumnKind::kDateTime},
                                         {"Tipo", ColumnKind::kText, 50},
                                         {"Descuento", ColumnKind::kFloat},
                                         {"Credito", ColumnKind::kBoolean},
                                         {"Corte", ColumnKind::kBoolean},
                                         {"Iva", ColumnKind::kInteger}});
  saldos->Open();
  Rows rows;
  for (; !saldos->AtEnd(); saldos->Next()) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < 7; ++i) row.push_back(Describe(ByValue(saldos->Get(i))));
  }
  EXPECT_EQ(rows, (Rows{{"12345678901234e-4", Day(MakeDateTime(2017, 3, 7, 9, 5, 0, 123)),
                         "'Año ñ €'", "0.10000000000000001", "1", "0", "-2147483648"},
                        {"-1e-4", Day(DateTime{-1.25}), "''", "1.0000000000000001e+300", "1", "1",
                         "2147483647"},
                        {"null", "null", "null", "null", "null", "null", "null"}}));
  auto kardex = connection->CreateQuery("select * from tbl_app_kardex order by Id",
                                        {{"Nombre", ColumnKind::kLongText}});
  kardex->Open();
  EXPECT_EQ(kardex->Get(0).text.size(), memo.size());
  EXPECT_EQ(kardex->Get(0).text, memo);
  kardex->Next();
  EXPECT_EQ(Describe(kardex->Get(0)), "'Exportación \xF0\x9F\x98\x80'");
  kardex->Next();
  EXPECT_EQ(Describe(kardex->Get(0)), "null");
  kardex->Next();
  EXPECT_TRUE(kardex->AtEnd());
  EXPECT_EQ(Describe(kardex->Get(0)), "null") << "no current row reads as null";
}

// A file whose name holds accents and the characters a connection string
// quotes (";", "'", "=", braces) opens by its real name, and every double
// arrives as the 8 bytes stored: the largest and smallest, negative zero (as
// SQLite keeps it), subnormals and values next to a rounding boundary of 15
// or 16 digits.
TEST_P(DbLayers, AFileNamedWithAccentsAndQuotingCharactersReadsEveryDoubleBitForBit) {
  // Seen of both: a database named "a;b" is looked for as "a" (psqlODBC after
  // its opening brace).
  if (GetParam() == TestLayer::kSqliteOdbc || IsPostgres())
    GTEST_SKIP() << "the SQLite and PostgreSQL ODBC drivers end a value at its first \";\", "
                    "braces or not";
  const std::string file = dir_ / "Compañía; 'Año'=1 {Ω}} ñ.mdb";
  ExecSql(file, schema::kCompany);
  const double kDoubles[] = {std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             std::nextafter(std::numeric_limits<double>::min(), 0.0),
                             -0.0,
                             9.481271205446415,
                             0.1 + 0.2,
                             1e23,
                             45351.572916666701};
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "insert into Tbl_App_Saldos (Id, Descuento) values (?, ?)", -1,
                                 &insert, nullptr),
              SQLITE_OK);
    int id = 0;
    for (const double value : kDoubles) {
      sqlite3_bind_int(insert, 1, ++id);
      sqlite3_bind_double(insert, 2, value);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  // The stored values, as SQLite gives them back from the file.
  std::vector<uint64_t> stored;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "select Descuento from Tbl_App_Saldos order by Id", -1, &select,
                       nullptr);
    while (sqlite3_step(select) == SQLITE_ROW)
      stored.push_back(std::bit_cast<uint64_t>(sqlite3_column_double(select, 0)));
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  ASSERT_EQ(stored.size(), std::size(kDoubles));
  EXPECT_EQ(stored[0], std::bit_cast<uint64_t>(kDoubles[0]));
  Publish();
  auto connection = Connect(file);
  auto saldos =
      connection->CreateQuery("select * from Tbl_App_Saldos order by Id",
                              {{"Id", ColumnKind::kInteger}, {"Descuento", ColumnKind::kFloat}});
  saldos->Open();
  std::vector<uint64_t> read;
  for (; !saldos->AtEnd(); saldos->Next())
    read.push_back(std::bit_cast<uint64_t>(saldos->Get(1).real));
  EXPECT_EQ(read, stored);
}

// The stored date texts of the type table read as the same day count through
// every layer: one reader serves the SQLite layer and the texts drivers render.
TEST_P(DbLayers, DateTextsReadAsTheSameDayCountOnEveryLayer) {
  Publish(
      "insert into Tbl_App_Saldos (Id, Fecha) values (1, '2017-03-07'), (2, '2017-03-07 09:05'),"
      " (3, '2017-03-07T09:05:59'), (4, '2017-03-07 09:05:59.125'), (5, 42800.25);");
  auto connection = Connect(company_);
  auto query = connection->CreateQuery("select * from Tbl_App_Saldos order by Id",
                                       {{"Fecha", ColumnKind::kDateTime}});
  std::vector<std::string> days;
  for (query->Open(); !query->AtEnd(); query->Next()) days.push_back(Describe(query->Get(0)));
  EXPECT_EQ(days, (std::vector<std::string>{
                      Day(MakeDateTime(2017, 3, 7)), Day(MakeDateTime(2017, 3, 7, 9, 5)),
                      Day(MakeDateTime(2017, 3, 7, 9, 5, 59)),
                      Day(MakeDateTime(2017, 3, 7, 9, 5, 59, 125)), Day(DateTime{42800.25})}));
}

TEST_P(DbLayers, LongTextsOfEveryLengthArriveWholeWhereverTheyStandAmongTheRows) {
  // Lengths around the sizes a layer may read a long text in at once, each
  // ending with a character of two UTF-16 units, in every place of several
  // blocks of rows; the integer beside each stays that row's.
  const size_t lengths[] = {0, 1, 1021, 1022, 1023, 1024, 2047, 16383, 16385, 100000};
  const auto text_of = [&](int id) {
    return std::string(lengths[id % std::size(lengths)], 'x') + "\xF0\x9F\x98\x80" +
           std::to_string(id);
  };
  std::string sql = "insert into tbl_app_kardex (Id, Codigo, Nombre) values ";
  for (int id = 1; id <= 400; ++id) {
    sql += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id * 7) + ", '" +
           text_of(id) + "')";
  }
  Publish(sql + ";");
  auto connection = Connect(company_);
  // Every column asked for on every row; then Nombre and Codigo asked for
  // only from row 251 on, blocks after the first.
  for (const int first_read : {1, 251}) {
    auto kardex = connection->CreateQuery("select * from tbl_app_kardex order by Id",
                                          {{"Id", ColumnKind::kAutoIncrement},
                                           {"Nombre", ColumnKind::kLongText},
                                           {"Codigo", ColumnKind::kInteger}});
    kardex->Open();
    int id = 0;
    for (; !kardex->AtEnd(); kardex->Next()) {
      ++id;
      ASSERT_EQ(kardex->Get(0).integer, id);
      if (id < first_read) continue;
      ASSERT_EQ(kardex->Get(1).text, text_of(id)) << "row " << id << ", from " << first_read;
      ASSERT_EQ(kardex->Get(2).integer, id * 7) << "row " << id << ", from " << first_read;
    }
    EXPECT_EQ(id, 400);
  }
}

TEST_P(DbLayers, BindingFailsNamingTheColumn) {
  Publish();
  auto connection = Connect(company_);
  const std::string join =
      "select B.*, A.* from tbl_web_acciones as A left join Tbl_App_Saldos as B on A.Id = B.Id";
  const struct {
    std::string sql;
    ColumnDecl column;
    const char* error;             // the message, or its start with the type's name aside
    const char* sqlite = nullptr;  // the whole message on the SQLite layer, where not `error`
  } cases[] = {
      {"select * from Tbl_App_Saldos",
       {"Totl", ColumnKind::kDecimal},
       "Tbl_App_Saldos: column Totl is not in the result"},
      {join,
       {"Id", ColumnKind::kInteger},
       "tbl_web_acciones, Tbl_App_Saldos: column Id is ambiguous in the result"},
      {join,
       {"C.Id", ColumnKind::kInteger},
       "tbl_web_acciones, Tbl_App_Saldos: column C.Id names no table of the query"},
      {join,
       {"A.Total", ColumnKind::kDecimal},
       "tbl_web_acciones, Tbl_App_Saldos: column A.Total is not in the result"},
      {"select * from Tbl_App_Saldos",
       {"Total", ColumnKind::kInteger},
       "declared integer",
       "Tbl_App_Saldos.Total: declared integer in the query, but the column's type is CURRENCY"},
      {"select * from Tbl_App_Saldos",
       {"Tipo", ColumnKind::kDateTime},
       "declared date-time",
       "Tbl_App_Saldos.Tipo: declared date-time in the query, but the column's type is "
       "VARCHAR(50)"},
      {"select * from Tbl_App_Saldos",
       {"Credito", ColumnKind::kInteger},
       "declared integer",
       "Tbl_App_Saldos.Credito: declared integer in the query, but the column's type is BIT"},
  };
  for (const auto& c : cases) {
    auto q = connection->CreateQuery(c.sql, {c.column});
    const std::string error = ErrorOf([&] { q->Open(); });
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (IsSqlite()) {
      EXPECT_EQ(error, c.sqlite ? c.sqlite : c.error);
    }
    EXPECT_FALSE(q->IsOpen());
    // The column is named, however the server spells it ("total").
    EXPECT_TRUE(MentionsNoCase(error, c.column.name.substr(c.column.name.rfind('.') + 1))) << error;
    EXPECT_EQ(ErrorOf([&] { q->Open(); }), error) << "a failed bind is not remembered";
  }
  auto compatible = connection->CreateQuery("select * from tbl_app_kardex",
                                            {{"Id", ColumnKind::kInteger},
                                             {"Saldo", ColumnKind::kAutoIncrement},
                                             {"Nombre", ColumnKind::kText, 10},
                                             {"Unidad", ColumnKind::kLongText}});
  EXPECT_NO_THROW(compatible->Open());
}

TEST_P(DbLayers, ExecuteInsertsIntoTheBracketedReservedWordColumnAtOnce) {
  Publish();
  auto connection = Connect(data_center_);
  for (const char* text : {"abcde", "\xC3\xB1\xC3\xB1", "a'b\"c [x]"}) {
    EXPECT_EQ(connection->Execute("insert into tbl_app_log ([Desc]) values (:desc)",
                                  {{"desc", std::string(text)}}),
              1);
  }
  EXPECT_EQ(store_->LogLines(data_center_),
            (std::vector<std::string>{"abcde", "\xC3\xB1\xC3\xB1", "a'b\"c [x]"}));
}

TEST_P(DbLayers, AWriteTransactionIsOneChange) {
  Publish("insert into tbl_web_acciones values (1, 'Tbl_App_Saldos', 'A', 'N');");
  auto connection = Connect(company_);
  const char* update = "update tbl_web_acciones set Status = 'EnP1'";
  {
    WriteTransaction transaction(*connection);
    EXPECT_EQ(connection->Execute(update), 1);
  }  // left without Commit
  auto status = connection->CreateQuery("select Status from tbl_web_acciones",
                                        {{"Status", ColumnKind::kText, 255}});
  status->Open();
  EXPECT_EQ(status->Get(0).text, "N");
  status->Close();
  {
    WriteTransaction transaction(*connection);
    connection->Execute(update);
    transaction.Commit();
  }
  status->Open();
  EXPECT_EQ(status->Get(0).text, "EnP1");
}

// A write commits at once although a query of the connection is still on
// its rows; that query keeps the rows of its Open.
TEST_P(DbLayers, WritesCommitAtOnceAndQueriesKeepTheRowsOfTheirOpen) {
  Publish(
      "insert into tbl_app_Configuracion values (1, 'a', 'x'), (2, 'b', 'y');"
      "insert into tbl_web_acciones values (1, 'Tbl_App_Saldos', 'A', 'N'),"
      " (2, 'Tbl_App_Saldos', 'B', 'N'), (3, 'Otra', 'C', 'N');");
  auto connection = Connect(company_);
  auto conf = connection->CreateQuery("select * from tbl_app_Configuracion order by Id",
                                      {{"Valor", ColumnKind::kText, 250}});
  conf->Open();
  EXPECT_EQ(
      connection->Execute(
          "Update Tbl_Web_Acciones set Status = :claimed where Tabla = :tabla and Status = 'N'",
          {{"claimed", std::string("EnP07032017090500123")},
           {"tabla", std::string("Tbl_App_Saldos")}}),
      2);
  EXPECT_EQ(store_->Rows(company_, "select Status from tbl_web_acciones order by Id"),
            (Rows{{"EnP07032017090500123"}, {"EnP07032017090500123"}, {"N"}}));
  store_->Exec(company_, "insert into tbl_app_Configuracion values (3, 'c', 'z')");
  EXPECT_EQ(
      connection->Execute("insert into tbl_app_Configuracion (Id, Valor) values (:id, :valor)",
                          {{"id", int64_t{4}}, {"valor", std::string("w")}}),
      1);
  EXPECT_EQ(store_->Rows(company_, "select count(*) from tbl_app_Configuracion"), (Rows{{"4"}}));
  EXPECT_EQ(
      connection->Execute("delete from tbl_web_acciones where Id > :id", {{"id", int64_t{5}}}), 0);
  EXPECT_EQ(conf->Get(0).text, "x");
  conf->Next();
  EXPECT_EQ(conf->Get(0).text, "y");
  conf->Next();
  EXPECT_TRUE(conf->AtEnd()) << "the rows inserted after Open, by another program and by the "
                                "connection itself, are not seen";
  conf->Close();
  conf->Open();
  int rows = 0;
  for (; !conf->AtEnd(); conf->Next()) ++rows;
  EXPECT_EQ(rows, 4) << "a reopen sees them";
  EXPECT_EQ(ErrorOf([&] {
              connection->Execute("delete from tbl_web_acciones; drop table Tbl_App_Saldos");
            }),
            company_ + ": more than one SQL statement in one command");
  const std::string failure = ErrorOf([&] { connection->Execute("delete from nowhere"); });
  EXPECT_EQ(failure.substr(0, company_.size()), company_) << failure;
  if (IsSqlite()) {
    EXPECT_EQ(failure, company_ + ": no such table: nowhere");
  }
  EXPECT_EQ(store_->Rows(company_, "select count(*) from tbl_web_acciones"), (Rows{{"3"}}));
}

// A query reads the rows of its Open although another program changes them
// before its first row is read; a reopen reads the newest.
TEST_P(DbLayers, AQueryReadsTheRowsOfItsOpenWhileAnotherProgramWrites) {
  Publish("insert into tbl_web_acciones values (1, 'T', 'A', 'N'), (2, 'T', 'A', 'N');");
  auto connection = Connect(company_);
  auto query = connection->CreateQuery("select * from tbl_web_acciones order by Id",
                                       {{"Id", ColumnKind::kInteger}});
  const auto ids = [&] {
    std::vector<int64_t> seen;
    for (; !query->AtEnd(); query->Next()) seen.push_back(query->Get(0).integer);
    return seen;
  };
  query->Open();
  store_->Exec(company_, "insert into tbl_web_acciones values (3, 'T', 'A', 'N')");
  store_->Exec(company_, "delete from tbl_web_acciones where Id = 2");
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2}));
  query->Close();
  query->Open();
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 3}));
}

TEST_P(DbLayers, OpenFailsNamingTheFileAndNeverThePassword) {
  std::ofstream(dir_ / "junk.mdb") << "Standard Jet DB, not SQLite at all, long enough to read";
  Publish();
  for (const std::string& path : {dir_ / "missing.mdb", dir_ / "junk.mdb"}) {
    auto connection = Connect(path);
    try {
      connection->Open();
      ADD_FAILURE() << path;
    } catch (const ConnectionError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.substr(0, path.size()), path) << message;
      EXPECT_EQ(message.find("S3cr3t"), std::string::npos) << "never the password: " << message;
    }
    EXPECT_FALSE(connection->IsOpen());
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.mdb")) << "nothing is created";
}

TEST_P(DbLayers, AConnectionRepointedAtAnotherDatabaseReadsIt) {
  ExecSql(data_center_, "insert into tbl_app_log (\"Desc\") values ('centro');");
  const std::string other = dir_ / "otra.mdb";
  ExecSql(other, schema::kCompany);
  ExecSql(other, "insert into tbl_app_Configuracion values (1, 'a', 'otra');");
  Publish("insert into tbl_app_Configuracion values (1, 'a', 'empresa');");
  auto connection = Connect(company_);
  auto conf = connection->CreateQuery("select * from tbl_app_Configuracion where Id = :Id",
                                      {{"Valor", ColumnKind::kText, 250}});
  auto log = connection->CreateQuery("select top 1 * from tbl_app_log",
                                     {{"Desc", ColumnKind::kText, 255}});
  conf->SetParam("Id", int64_t{1});
  conf->Open();
  EXPECT_EQ(conf->Get(0).text, "empresa");
  EXPECT_NE(ErrorOf([&] { log->Open(); }).find("tbl_app_log"), std::string::npos);
  const int64_t prepared = connection->stats().prepares;

  connection->Close();
  EXPECT_FALSE(conf->IsOpen()) << "closing the connection closes its queries";
  connection->SetConnectionText(CompanyConnectionText(other, Password()));
  connection->Open();
  conf->Open();
  EXPECT_EQ(conf->Get(0).text, "otra");
  EXPECT_EQ(connection->stats().prepares, prepared + 1) << "prepared again after the reopen";

  connection->Close();
  connection->SetConnectionText(DeclaredConnectionText(data_center_, Password()));
  log->Open();
  EXPECT_EQ(log->Get(0).text, "centro");
  connection.reset();
  EXPECT_FALSE(log->IsOpen()) << "a query may outlive its connection";
}

// The operator's check asks whether an index serves each lookup: every layer
// answers from its own catalog (the ODBC layers from the driver's index and
// key lists), comparing names without case, as a server may fold them.
TEST_P(DbLayers, FindIndexSeesKeysAndUniqueAndPlainIndexesByTheirLeadingColumns) {
  Publish(R"sql(
    CREATE TABLE ix_rowid (Id INTEGER PRIMARY KEY, Saldo INTEGER, Tabla VARCHAR(50),
                           Status VARCHAR(50));
    CREATE TABLE ix_int (Id INT PRIMARY KEY, Saldo INTEGER, Codigo INTEGER);
    CREATE INDEX ix_pair ON ix_rowid (Status, Tabla, Id);
    CREATE TABLE ix_text (Id TEXT PRIMARY KEY, v TEXT);
    CREATE TABLE ix_no_rowid (Id INTEGER PRIMARY KEY, v TEXT) WITHOUT ROWID;
  )sql");
  // Made on the layer's own copy: the loader copies plain column indexes and
  // integer keys only.
  store_->Exec(company_, "CREATE UNIQUE INDEX ix_unique ON ix_int (Codigo)");
  store_->Exec(company_, "CREATE INDEX ix_expr ON ix_rowid ((Saldo + 1))");
  if (IsPostgres()) store_->Exec(company_, "ALTER TABLE ix_text ADD PRIMARY KEY (Id)");
  auto connection = Connect(company_);
  using V = std::vector<std::string_view>;
  const struct {
    std::string_view table;
    V columns;
    IndexState expected;
  } cases[] = {
      {"ix_rowid", V{"Id"}, IndexState::kPresent},               // the key
      {"IX_ROWID", V{"id"}, IndexState::kPresent},               // names compare without case
      {"ix_rowid", V{"Tabla", "Status"}, IndexState::kPresent},  // leading, any order
      {"ix_rowid", V{"Tabla"}, IndexState::kMissing},            // not leading
      {"ix_rowid", V{"Saldo"}, IndexState::kMissing},            // only an expression
      {"ix_int", V{"Id"}, IndexState::kPresent},
      {"ix_int", V{"Codigo"}, IndexState::kPresent},           // a unique index
      {"ix_int", V{"Codigo", "Saldo"}, IndexState::kMissing},  // shorter than the lookup
      {"ix_int", V{"Saldo"}, IndexState::kMissing},
      {"ix_text", V{"Id"}, IndexState::kPresent},  // a text key (in SQLite an automatic index)
      {"ix_text", V{"v"}, IndexState::kMissing},
      {"ix_no_rowid", V{"id"}, IndexState::kPresent},  // the key of a table without rowid
      {"ix_no_rowid", V{"v"}, IndexState::kMissing},
      {"missing_table", V{"Id"}, IndexState::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection->FindIndex(c.table, c.columns), c.expected)
        << c.table << " " << c.columns[0];
  }
}

// Parameters go as the Access engine takes them: integers within 32 bits
// (a larger one is refused before the driver sees it, naming the
// parameter), text beyond 255 characters as a long text.
TEST_P(DbLayers, ParametersAre32BitIntegersAndLongTexts) {
  Publish("insert into tbl_app_kardex (Id, Nombre) values (1, 'k');");
  auto connection = Connect(company_);
  const std::string long_text(300, 'u');
  EXPECT_EQ(connection->Execute("update tbl_app_kardex set Nombre = :nombre where Id = :id",
                                {{"nombre", long_text}, {"id", int64_t{1}}}),
            1);
  auto read = connection->CreateQuery("select Nombre from tbl_app_kardex where Id = :id",
                                      {{"Nombre", ColumnKind::kLongText}});
  read->Reopen({{"id", int64_t{-2147483647 - 1}}});
  EXPECT_TRUE(read->AtEnd());
  read->Reopen({{"id", int64_t{1}}});
  ASSERT_FALSE(read->AtEnd());
  EXPECT_EQ(read->Get(0).text, long_text);
  read->Close();
  if (IsSqlite()) return;  // SQLite has no narrower integer to bind
  const std::string error = ErrorOf([&] {
    connection->Execute("delete from tbl_app_kardex where Id = :id", {{"id", int64_t{1} << 32}});
  });
  EXPECT_NE(error.find("parameter :id: 4294967296 is outside the 32-bit integer range"),
            std::string::npos)
      << error;
  EXPECT_EQ(store_->Rows(company_, "select count(*) from tbl_app_kardex"), (Rows{{"1"}}));
}

// The operator's check asks each layer how its driver behaves.
TEST_P(DbLayers, DriverFactsTellTheJoinNamesAndTheValueTexts) {
  Publish(
      "insert into Tbl_App_Saldos (Id, Total, Fecha) values (7, '12.5000', "
      "'2024-03-01 10:20:30');");
  auto connection = Connect(company_);
  const std::vector<DriverFact> facts = connection->DriverFacts(
      {"select B.*, A.* from tbl_web_acciones as A left join Tbl_App_Saldos as B on A.Id = B.Id "
       "where 1 = 0",
       "select top 1 Total, Fecha from Tbl_App_Saldos"});
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
  for (const DriverFact& fact : facts) {
    names.push_back(fact.name);
    values[fact.name] = fact.value;
    EXPECT_FALSE(fact.value.empty()) << fact.name;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"driver_name", "driver_version", "dbms_name", "dbms_version",
                                      "bitness", "join_columns", "decimal_text", "date_time_text",
                                      "cursor_commit", "timeouts"}));
  EXPECT_EQ(values["bitness"], std::to_string(sizeof(void*) * 8) + "-bit program");
  // Both Id columns, under whatever names the driver gives them.
  EXPECT_TRUE(MentionsNoCase(values["join_columns"], "Id, ")) << values["join_columns"];
  EXPECT_EQ(values["decimal_text"].find("12"), 1u) << values["decimal_text"];
  EXPECT_NE(values["date_time_text"].find("2024-03-01 10:20:30"), std::string::npos)
      << values["date_time_text"];
  // Without a value query, no value facts.
  EXPECT_EQ(connection->DriverFacts({"select * from tbl_web_acciones where 1 = 0", {}}).size(), 8u);
}

// A row locked by another session makes a write fail after the lock
// timeout, with an error, instead of hanging the run.
// A stop request cancels the wait for the lock within a moment, however long
// the timeout.
TEST_P(DbLayers, ALockedRowGivesAnErrorAfterTheTimeoutOrAStop) {
  if (!IsPostgres()) GTEST_SKIP() << "a server's row locks; SQLite files lock whole files";
  Publish("insert into tbl_web_acciones values (1, 'Tbl_App_Saldos', 'A', 'N');");
  const PgServer server = *PgServer::FromEnvironment();
  const std::string database = store_->Rows(company_, "select current_database()")[0][0];
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    StopFlag stop;
    database_ = store_->CreateDatabase(stopped ? 3600 : 1, &stop);
    auto connection = Connect(company_);
    connection->Open();
    // One session holds the row for 4 seconds inside its transaction.
    std::thread locker([&] {
      PostgresExec(server, database,
                   "begin; update tbl_web_acciones set Status = 'X'; select pg_sleep(4); commit;");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::thread stopper([&] {
      if (!stopped) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      stop.Raise("SIGTERM");
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string error =
        ErrorOf([&] { connection->Execute("update tbl_web_acciones set Status = 'EnP1'"); });
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    locker.join();
    EXPECT_NE(error.find(company_), std::string::npos) << error;
    EXPECT_LT(waited, std::chrono::milliseconds(stopped ? 1500 : 3000)) << error;
    EXPECT_EQ(store_->Rows(company_, "select Status from tbl_web_acciones"), (Rows{{"X"}}));
    store_->Exec(company_, "update tbl_web_acciones set Status = 'N'");
  }
}

// A stop request cancels a statement that is running. What a driver answers
// for a cancelled statement is no result: the SQLite ODBC driver closes its
// cursor, and the Access-behaviour driver, which reads a result whole when it
// runs, then took the rows read so far for all of them (a claim read back so
// would have been deleted with part of it unexported). A cancelled query
// fails instead; one that ran before the stop gives every row.
TEST_P(DbLayers, AStatementAStopCancelsFailsInsteadOfEndingEarly) {
  if (GetParam() != TestLayer::kSqliteOdbc && GetParam() != TestLayer::kAccessOdbc) {
    GTEST_SKIP() << "the ODBC drivers over SQLite files";
  }
  constexpr int64_t kRows = 2000000;
  Publish();
  for (int attempt = 0; attempt < 3; ++attempt) {
    StopFlag stop;
    database_ = store_->CreateDatabase(5, &stop);
    auto connection = Connect(company_);
    connection->Open();
    auto numbers = connection->CreateQuery(
        "with recursive k(i) as (select 1 union all select i + 1 from k where i < " +
            std::to_string(kRows) + ") select i as N from k",
        {{"N", ColumnKind::kInteger}});
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      stop.Raise("SIGTERM");
    });
    std::string error;
    int64_t rows = 0;
    try {
      for (numbers->Open(); !numbers->AtEnd(); numbers->Next()) ++rows;
    } catch (const Error& e) {
      error = e.what();
    }
    stopper.join();
    if (error.empty()) {
      EXPECT_EQ(rows, kRows) << "a cancelled statement ended early";
      continue;  // it ran before the stop: try again
    }
    EXPECT_NE(error.find("stop"), std::string::npos) << error;
    return;
  }
}

#if !defined(_WIN32)
// The Access driver answers a row another program holds at once: the layer
// retries until the lock timeout, so a short hold costs a wait, a long one
// an error naming the file, and nothing is written twice. (Under Wine the
// test's own lock would not reach the host's driver.) A stop request ends the
// retries of an hour's timeout within a moment.
TEST_P(DbLayers, ALockedAccessRowIsRetriedUntilTheLockTimeoutOrAStop) {
  if (GetParam() != TestLayer::kAccessOdbc) GTEST_SKIP() << "the Access driver's lock errors";
  Publish("insert into tbl_web_acciones values (1, 'Tbl_App_Saldos', 'A', 'N');");
  for (const int hold_ms : {700, 3000, 3001}) {
    const bool stopped = hold_ms == 3001;
    StopFlag stop;
    database_ = store_->CreateDatabase(hold_ms < 1000 ? 3 : stopped ? 3600 : 1, &stop);
    auto connection = Connect(company_);
    connection->Open();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(company_.c_str(), &holder), SQLITE_OK);
    sqlite3_busy_timeout(holder, 5000);  // its commit waits for readers
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; UPDATE tbl_web_acciones SET Accion = 'held';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });
    std::thread stopper([&] {
      if (!stopped) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      stop.Raise("SIGTERM");
    });
    const auto start = std::chrono::steady_clock::now();
    int64_t changed = -1;
    const std::string error = ErrorOf([&] {
      changed = connection->Execute("update tbl_web_acciones set Status = 'EnP1' where Id = 1");
    });
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    release.join();
    sqlite3_close(holder);
    if (hold_ms < 1000) {
      EXPECT_EQ(error, "no error");
      EXPECT_EQ(changed, 1);
      EXPECT_GE(waited, std::chrono::milliseconds(hold_ms - 100));
      EXPECT_EQ(store_->Rows(company_, "select Accion, Status from tbl_web_acciones"),
                (Rows{{"held", "EnP1"}}));
      store_->Exec(company_, "update tbl_web_acciones set Status = 'N'");
    } else {
      EXPECT_TRUE(error.starts_with(company_)) << error;
      EXPECT_NE(error.find("-3218"), std::string::npos) << "the native code: " << error;
      EXPECT_EQ(error.find("a stop was requested") != std::string::npos, stopped) << error;
      EXPECT_LT(waited, std::chrono::milliseconds(stopped ? 1500 : 2500)) << error;
      EXPECT_EQ(store_->Rows(company_, "select Status from tbl_web_acciones"), (Rows{{"N"}}));
    }
  }
}
#endif

// The access layer: a pinned driver name cannot add items to the connection
// string, and a password the Access driver cannot take is refused before any
// driver is loaded, without being shown.
TEST(AccessLayer, ThePinnedDriverAndThePasswordAreCheckedBeforeConnecting) {
  DatabaseOptions options;
  for (const char* name : {"X};DBQ=/etc/passwd;{", "X;PWD=y", " X"}) {
    options.access_driver = name;
    const std::string error = ErrorOf([&] { CreateDatabase("access", options); });
    EXPECT_TRUE(error.starts_with("VORTA_ACCESS_DRIVER: ")) << error;
  }
  options.access_driver = "Vorta Test No Such Access Driver";
  auto database = CreateDatabase("access", options);
  TempDir dir;
  const std::string file = dir / "empresa.mdb";
  auto refused = database->CreateConnection(DeclaredConnectionText(file, "S3cr3t;x"));
  const std::string error = ErrorOf([&] { refused->Open(); });
  EXPECT_TRUE(error.starts_with(file + ": the database password cannot be given to the driver: "))
      << error;
  EXPECT_EQ(error.find("S3cr3t"), std::string::npos) << error;
  // A plain password goes bare, and the pinned driver is the one tried.
  auto plain = database->CreateConnection(DeclaredConnectionText(file, "S3cr3t!"));
  const std::string missing = ErrorOf([&] { plain->Open(); });
  EXPECT_NE(missing.find("Vorta Test No Such Access Driver"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("S3cr3t"), std::string::npos) << missing;
}

// A driver that cannot be given the file's name (an ANSI driver behind a
// driver manager's mapping: the test driver with Unicode=0) fails the open
// in one line that names the database's path; the wide entry points open it.
TEST(AccessLayer, ADriverThatCannotBeGivenTheNameFailsInOneLineNamingThePath) {
  VORTA_SKIP_UNAVAILABLE(TestLayer::kAccessOdbc);
  TempDir dir;
  const std::string file = dir / "Compañía Ω.mdb";
  ExecSql(file, schema::kCompany);
  const std::string setting = "odbc:Driver={Microsoft Access Driver (*.mdb, *.accdb)};Dbq={file}";
  auto ansi = CreateDatabase(setting + ";Unicode=0", DatabaseOptions{})
                  ->CreateConnection(DeclaredConnectionText(file, ""));
  const std::string error = ErrorOf([&] { ansi->Open(); });
  EXPECT_TRUE(error.starts_with(file + " (ODBC driver ")) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_NE(error.find("[HY024] (native -1811)"), std::string::npos) << error;
  EXPECT_FALSE(ansi->IsOpen());
  auto unicode = CreateDatabase(setting, DatabaseOptions{})
                     ->CreateConnection(DeclaredConnectionText(file, ""));
  unicode->Open();
  EXPECT_TRUE(unicode->IsOpen());
}

}  // namespace
}  // namespace vorta::testing
