// End-to-end: the real binary publishes queued sales with their movement lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "data/activity_log.h"
#include "data/company_settings.h"
#include "data/queue.h"
#include "db/sqlite/sqlite_db.h"
#include "export/batch_writer.h"
#include "export/export_queries.h"
#include "export/exports.h"
#include "platform/file_system.h"
#include "tests/e2e_util.h"
#include "tests/schema.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

class SalesDocument : public ::testing::TestWithParam<TestLayer> {};

using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kSale1 = R"sql(
INSERT INTO Tbl_App_Saldos VALUES (1, 150.75, '2016-05-31 13:04:05', NULL, 0, 200, 49.25,
  'F-77', 16, 0, 1, 12, 3, 0, NULL, 150.75, 2, 1, '2016-06-01 00:00:00', '', 'a < b & "c"', -7,
  10.5, 18.25, ' Caja 1', 'Efectivo', 0, -0.75, 100, NULL, 1, 0.0001);
INSERT INTO tbl_app_kardex VALUES (10, 501, 12.5, 2.5, 31.25, 36.25, '2016-05-31 13:04:05', 'V',
  1, 8, 0, 3, 4, 0.16, 10.7759, 5, 2, 0, 0, 'Pza', 97.5, 1, 0, 0, 0, 5,
  'Refresco' || char(10) || 'de cola', 1, 2, 3, 4, 5, 6, 7);
INSERT INTO tbl_app_kardex (Id, Saldo) VALUES (11, 1);
)sql";

// Sale 1 as a record, with the queue row's action.
std::string Sale1(const std::string& accion) {
  return "  S\n   Accion=" + accion + R"(
   I=1
   T=150.75
   F=2016-05-31 13:04:05
   D=0
   E=200
   C=49.25
   Fa=F-77
   Iv=16
   Cr=False
   STi=1
   Cl=12
   V=3
   Ta=0
   Ep=150.75
   U=2
   Co=True
   Ff=01/06/2016
   Ie=a < b & "c"
   Cf=-7
   Do=10.5
   Tc=18.25
   Cu= Caja 1
   M=Efectivo
   A=False
   Sa=-0.75
   Sn=100
   Al=1
   Mo=0.0001
   Productos
    K
     Accion=N
     I=10
     C=501
     N=Refresco
de cola
     P=12.5
     Ca=2.5
     S=31.25
     T=36.25
     F=31/05/2016 13:04:05
     Ti=V
     Sa=1
     Co=8
     Pe=0
     V=3
     Pr=4
     Iv=0.16
     Ps=10.7759
     Tv=5
     U=2
     Cr=False
     Cm=0
     Un=Pza
     Ex=97.5
     A=1
     Ie=0
     Te=0
     M=0
     Mi=5
    K
     Accion=N
     I=11
     C=
     N=
     P=
     Ca=
     S=
     T=
     F=
     Ti=
     Sa=1
     Co=
     Pe=
     V=
     Pr=
     Iv=
     Ps=
     Tv=
     U=
     Cr=
     Cm=
     Un=
     Ex=
     A=
     Ie=
     Te=
     M=
     Mi=
)";
}

// A sale with nothing but an empty Tipo, queued with a null action; a queued
// sale that no longer exists, whose lines are those with Saldo 0.
constexpr const char* kOtherRecords = R"(  S
   Accion=
   I=2
   Productos=
  S
   Accion=B
   I=99
   Productos
    K
     Accion=N
     I=12
     C=7
     N=
     P=
     Ca=
     S=
     T=
     F=
     Ti=
     Sa=0
     Co=
     Pe=
     V=
     Pr=
     Iv=
     Ps=
     Tv=
     U=
     Cr=
     Cm=
     Un=
     Ex=
     A=
     Ie=
     Te=
     M=
     Mi=
)";

std::string Envelope(const std::string& store, const std::string& records) {
  return "QOLT_XML_Envelope\n Datos\n  S=" + store + "\n  T=Saldo\n Saldos\n" + records;
}

// A company with the sales switch on, one sale with a line, queued once.
void AddSimpleCompany(TestRoot& root, const std::string& name, const std::string& store) {
  root.AddCompany(name);
  root.SetSetting(name, 168, "1");
  root.SetSetting(name, 169, store);
  root.Company(name,
               "INSERT INTO Tbl_App_Saldos (Id, Total) VALUES (1, 5);"
               "INSERT INTO tbl_app_kardex (Id, Saldo) VALUES (1, 1);"
               "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N');");
}

TEST_P(SalesDocument, WritesEveryRecordAndLineAsTheTablesSay) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  root.AddCompany("ventas.mdb");
  root.SetSetting("ventas.mdb", 168, "1");
  root.SetSetting("ventas.mdb", 169, "001");
  root.SetSetting("ventas.mdb", 172, "1");
  root.Company("ventas.mdb", kSale1);
  root.Company("ventas.mdb", R"sql(
    INSERT INTO Tbl_App_Saldos (Id, Tipo) VALUES (2, '');
    INSERT INTO Tbl_App_Saldos (Id, Total) VALUES (3, 5);
    INSERT INTO tbl_app_kardex (Id, Codigo, Saldo) VALUES (12, 7, 0);
    INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N');
    INSERT INTO tbl_web_acciones VALUES (2, 'Tbl_App_Saldos', NULL, 'N');
    INSERT INTO tbl_web_acciones VALUES (5, 'Tbl_App_Clientes', 'A', 'N');
    INSERT INTO tbl_web_acciones VALUES (99, 'Tbl_App_Saldos', 'B', 'N');
    INSERT INTO tbl_web_acciones VALUES (3, 'Tbl_App_Saldos', 'A', 'EnP01012016000000000');
    INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'M', 'N');
  )sql");
  // The movement-lines switch is on exactly for "1".
  AddSimpleCompany(root, "blanco.mdb", "002");
  root.SetSetting("blanco.mdb", 172, " 1");
  AddSimpleCompany(root, "sin_172.mdb", "003");

  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

  const std::vector<ExportFile> files = LoggedFiles(root);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(std::regex_match(files[0].name, std::regex(R"(001_QOLT_Saldos_\d{17}\.xml)")))
      << files[0].name;
  EXPECT_EQ(files[0].dump, Envelope("001", Sale1("A") + kOtherRecords + Sale1("M")));
  const std::string no_lines = "  S\n   Accion=A\n   I=1\n   T=5\n";
  EXPECT_EQ(files[1].dump, Envelope("002", no_lines));
  EXPECT_EQ(files[2].dump, Envelope("003", no_lines));

  // Only the claimed rows are retired; another table's row and a row left
  // claimed by an earlier run stay as they were.
  EXPECT_EQ(
      root.CompanyRows("ventas.mdb", "SELECT Id, Tabla, Status FROM tbl_web_acciones ORDER BY Id"),
      (Rows{{"3", "Tbl_App_Saldos", "EnP01012016000000000"}, {"5", "Tbl_App_Clientes", "N"}}));
  EXPECT_EQ(root.CompanyRows("blanco.mdb", "SELECT count(*) FROM tbl_web_acciones"), Rows{{"0"}});
}

TEST_P(SalesDocument, SwitchOtherThanOneOrNoWaitingRowWritesAndClaimsNothing) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  const std::vector<std::pair<std::string, const char*>> off = {
      {"cero.mdb", "0"},        {"blanco.mdb", " 1"}, {"cero_uno.mdb", "01"},
      {"uno_blanco.mdb", "1 "}, {"vacio.mdb", ""},    {"sin_fila.mdb", nullptr}};
  for (const auto& [name, value] : off) {
    AddSimpleCompany(root, name, "001");
    root.Company(name, "DELETE FROM tbl_app_Configuracion WHERE Id = 168");
    if (value != nullptr) root.SetSetting(name, 168, value);
  }
  // Switch on, but the only queued rows are another table's or already claimed.
  root.AddCompany("sin_cola.mdb");
  root.SetSetting("sin_cola.mdb", 168, "1");
  root.Company("sin_cola.mdb",
               "INSERT INTO Tbl_App_Saldos (Id) VALUES (1);"
               "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Productos', 'A', 'N');"
               "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'EnP1');");

  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(root.OutboxFiles(), std::vector<std::string>{});
  EXPECT_EQ(root.LogLines(), std::vector<std::string>{});
  for (const auto& [name, value] : off) {
    EXPECT_EQ(root.CompanyRows(name, "SELECT Status FROM tbl_web_acciones"), Rows{{"N"}}) << name;
  }
  EXPECT_EQ(root.CompanyRows("sin_cola.mdb", "SELECT Status FROM tbl_web_acciones ORDER BY Status"),
            (Rows{{"EnP1"}, {"N"}}));
}

// "id:lines" for each record of a sales file.
std::string RecordsAndLines(const std::string& dump) {
  std::istringstream in(dump);
  std::string line;
  std::string summary;
  int lines = -1;
  while (std::getline(in, line)) {
    if (line.rfind("   I=", 0) == 0) {
      if (lines >= 0) summary += std::to_string(lines) + " ";
      summary += line.substr(5) + ":";
      lines = 0;
    } else if (line == "    K") {
      ++lines;
    }
  }
  return summary + std::to_string(lines);
}

TEST_P(SalesDocument, MovementLinesCountTowardsTheBatchLimit) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  root.AddCompany("ventas.mdb");
  root.SetSetting("ventas.mdb", 168, "1");
  root.SetSetting("ventas.mdb", 169, "001");
  root.SetSetting("ventas.mdb", 172, "1");
  // Sale 1 has 199 lines: with sale 2 the counter reaches 201 and the file
  // closes. Sale 3's 300 lines close its own file at once; sale 4 is last.
  root.Company("ventas.mdb", R"sql(
    INSERT INTO Tbl_App_Saldos (Id) VALUES (1), (2), (3), (4);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 499)
      INSERT INTO tbl_app_kardex (Saldo) SELECT CASE WHEN i <= 199 THEN 1 ELSE 3 END FROM n;
    INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N'),
      (2, 'Tbl_App_Saldos', 'A', 'N'), (3, 'Tbl_App_Saldos', 'A', 'N'),
      (4, 'Tbl_App_Saldos', 'A', 'N');
  )sql");

  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const std::vector<ExportFile> files = LoggedFiles(root);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(RecordsAndLines(files[0].dump), "1:199 2:0");
  EXPECT_EQ(RecordsAndLines(files[1].dump), "3:300");
  EXPECT_EQ(RecordsAndLines(files[2].dump), "4:0");
  EXPECT_EQ(root.CompanyRows("ventas.mdb", "SELECT count(*) FROM tbl_web_acciones"), Rows{{"0"}});
}

// "sale:line,line,..." for each record of the sales files, in file order.
std::string SalesWithTheirLines(const std::vector<ExportFile>& files) {
  std::string summary;
  for (const ExportFile& file : files) {
    std::istringstream in(file.dump);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("   I=", 0) == 0) {
        summary += (summary.empty() ? "" : " ") + line.substr(5) + ":";
      } else if (line.rfind("     I=", 0) == 0) {
        summary += line.substr(7) + ",";
      }
    }
  }
  return summary;
}

// The lines of many sales are read a batch at a time; the rows of the sales
// of a batch come mixed, and each sale still gets its own lines, in the
// order the database keeps them.
TEST_P(SalesDocument, LinesOfManySalesReadTogetherStayWithTheirSaleInOrder) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  root.AddCompany("ventas.mdb");
  root.SetSetting("ventas.mdb", 168, "1");
  root.SetSetting("ventas.mdb", 169, "001");
  root.SetSetting("ventas.mdb", 172, "1");
  // 250 sales (two full batches and half of one); line i belongs to sale
  // (7 * i) mod 250 + 1, so every sale has 4 lines spread over the table.
  // Sale 250 is queued in the middle of the queue; sale 251 has no row.
  root.Company("ventas.mdb", R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250)
      INSERT INTO Tbl_App_Saldos (Id) SELECT i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
      INSERT INTO tbl_app_kardex (Id, Saldo) SELECT i, (7 * i) % 250 + 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 249)
      INSERT INTO tbl_web_acciones SELECT i, 'Tbl_App_Saldos', 'A', 'N' FROM n WHERE i < 120;
    INSERT INTO tbl_web_acciones VALUES (250, 'Tbl_App_Saldos', 'A', 'N');
    INSERT INTO tbl_web_acciones VALUES (251, 'Tbl_App_Saldos', 'A', 'N');
    WITH RECURSIVE n(i) AS (SELECT 120 UNION ALL SELECT i + 1 FROM n WHERE i < 249)
      INSERT INTO tbl_web_acciones SELECT i, 'Tbl_App_Saldos', 'A', 'N' FROM n;
  )sql");

  const RunResult run = RunVorta(root, {}, {"--verbose"});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  std::string expected;
  const auto add_sale = [&](int sale) {
    expected += (expected.empty() ? "" : " ") + std::to_string(sale) + ":";
    for (int line = 1; line <= 1000; ++line) {
      if ((7 * line) % 250 + 1 == sale) expected += std::to_string(line) + ",";
    }
  };
  for (int sale = 1; sale < 120; ++sale) add_sale(sale);
  add_sale(250);
  expected += " 251:";
  for (int sale = 120; sale < 250; ++sale) add_sale(sale);
  EXPECT_EQ(SalesWithTheirLines(LoggedFiles(root)), expected);
  EXPECT_EQ(root.CompanyRows("ventas.mdb", "SELECT count(*) FROM tbl_web_acciones"), Rows{{"0"}});

  // Per batch of 100 sales: the movement-lines switch and the lines, two
  // statements; the rest of the run makes the same statements as with one sale.
  const std::regex statements(
      R"(ventas\.mdb: \d+ files? \(\d+ sales, 0 products, 0 stock\), (\d+) statements)");
  std::smatch many;
  ASSERT_TRUE(std::regex_search(run.stderr_text, many, statements)) << run.stderr_text;
  TestRoot one(GetParam());
  AddSimpleCompany(one, "ventas.mdb", "001");
  one.SetSetting("ventas.mdb", 172, "1");
  const RunResult one_run = RunVorta(one, {}, {"--verbose"});
  ASSERT_EQ(one_run.exit_code, 0) << one_run.stderr_text;
  std::smatch single;
  ASSERT_TRUE(std::regex_search(one_run.stderr_text, single, statements)) << one_run.stderr_text;
  EXPECT_EQ(std::stoi(many[1]) - std::stoi(single[1]), 2 * 2) << run.stderr_text;
}

TEST_P(SalesDocument, MissingDeclaredColumnEndsTheRunAndKeepsTheRowsClaimed) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  // Declared but never written columns must exist all the same.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tbl_app_kardex", "PendientesEntrega"},
      {"Tbl_App_Saldos", "Mercadotecnia"},
  };
  for (const auto& [table, column] : cases) {
    TestRoot root(GetParam());
    AddSimpleCompany(root, "ventas.mdb", "001");
    root.SetSetting("ventas.mdb", 172, "1");
    root.Company("ventas.mdb", "ALTER TABLE " + table + " DROP COLUMN " + column);

    const RunResult run = RunVorta(root);
    EXPECT_EQ(run.exit_code, 1) << column;
    EXPECT_TRUE(MentionsNoCase(run.stderr_text, column)) << run.stderr_text;
    EXPECT_EQ(root.OutboxFiles(), std::vector<std::string>{}) << column;
    const Rows status = root.CompanyRows("ventas.mdb", "SELECT Status FROM tbl_web_acciones");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(std::regex_match(status[0][0], std::regex(R"(EnP\d{17})"))) << status[0][0];
  }
}

TEST(SalesDocument, AValueThatCannotBeReadNamesTableColumnAndTheRowId) {
  const struct {
    std::string sql;
    std::string error;
  } cases[] = {
      {"UPDATE Tbl_App_Saldos SET Total = 'abc' WHERE Id = 1;",
       "QOLT Vorta XML: Tbl_App_Saldos.Total: TEXT value 'abc' cannot be read as decimal, in the "
       "row with Id 1.\n"},
      {"UPDATE tbl_app_kardex SET Precio = X'1B5B324A' WHERE Id = 1;",
       "QOLT Vorta XML: tbl_app_kardex.Precio: BLOB value cannot be read as decimal, in the row "
       "with Id 1.\n"},
      // A control character stored in the file is shown escaped.
      {"UPDATE tbl_app_kardex SET Saldo = 1, Cantidad = 'x' || char(27) || '[2J' WHERE Id = 1;",
       "QOLT Vorta XML: tbl_app_kardex.Cantidad: TEXT value 'x\\x1B[2J' cannot be read as "
       "floating-point, in the row with Id 1.\n"},
  };
  for (const auto& c : cases) {
    TestRoot root;
    AddSimpleCompany(root, "ventas.mdb", "001");
    root.SetSetting("ventas.mdb", 172, "1");
    root.Company("ventas.mdb", c.sql);
    const RunResult run = RunVorta(root);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.stderr_text, c.error);
  }
}

// The sales export of one company run in this process: `dir` holds its
// company.mdb (made with `company_sql`), its log.mdb and its outbox; the
// company's database is reached through `company` (the SQLite layer unless
// given).
struct SalesExportHere {
  SalesExportHere(const TempDir& dir, std::string_view company_sql,
                  std::unique_ptr<Connection> company_connection = nullptr) {
    ExecSql(dir / "company.mdb", schema::kCompany);
    ExecSql(dir / "log.mdb", schema::kDataCenter);
    std::filesystem::create_directory(dir / "outbox");
    ExecSql(dir / "company.mdb", company_sql);
    company = company_connection != nullptr
                  ? std::move(company_connection)
                  : CreateConnection("Data Source=" + (dir / "company.mdb"));
    data_center = CreateConnection("Data Source=" + (dir / "log.mdb"));
    settings = std::make_unique<CompanySettings>(*company);
    log = std::make_unique<ActivityLog>(*data_center, *clock, prefix);
    queue = std::make_unique<PendingQueue>(*company, *clock, stamp);
    batches = std::make_unique<BatchWriter>(*fs, *clock, *log, stamp, dir / "outbox");
    journals =
        std::make_unique<DatabaseJournals>(*fs, dir / "state", dir / "run.lock", dir / "outbox");
    journals->SetDatabase(dir / "company.mdb");
    sales = SalesExportDescription().create(
        ExportServices{*company, *settings, *queue, *batches, texts, *log, *journals});
  }

  const FormatSettings format;
  const DateTimePattern stamp{kStampPattern, format};
  const DateTimePattern prefix{kLogPrefixPattern, format};
  const ValueTexts texts{format};
  std::unique_ptr<Clock> clock = CreateSystemClock();
  std::unique_ptr<FileSystem> fs = CreateFileSystem();
  std::unique_ptr<Connection> company;
  std::unique_ptr<Connection> data_center;
  std::unique_ptr<CompanySettings> settings;
  std::unique_ptr<ActivityLog> log;
  std::unique_ptr<PendingQueue> queue;
  std::unique_ptr<BatchWriter> batches;
  std::unique_ptr<DatabaseJournals> journals;
  std::unique_ptr<Export> sales;
};

// The statements a sales export prepares on the company connection: the same
// whether it writes one sale or twenty, since its queries live as long as the
// export and are only closed and reopened, and the lines of up to 100 sales
// are read with one statement.
TEST(SalesDocumentSqlite, StatementsArePreparedOncePerExportNotPerRecord) {
  TempDir dir;
  SalesExportHere here(
      dir,
      "INSERT INTO tbl_app_Configuracion VALUES (168, 'ventas', '1'), (172, 'lineas', '1');"
      "INSERT INTO tbl_app_kardex (Saldo) VALUES (1), (1);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)"
      "  INSERT INTO Tbl_App_Saldos (Id) SELECT i FROM n;");
  Connection& company = *here.company;
  Export& sales = *here.sales;

  std::vector<int64_t> prepared;
  for (int sales_count : {1, 1, 20}) {
    ExecSql(dir / "company.mdb",
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(sales_count) +
                ") INSERT INTO tbl_web_acciones SELECT i, 'Tbl_App_Saldos', 'A', 'N' FROM n;");
    const int64_t before = company.stats().prepares;
    sales.Run("001");
    prepared.push_back(company.stats().prepares - before);
  }
  EXPECT_EQ(ListDir(dir / "outbox").size(), 3u);
  // The first export prepares its queries; later ones only their commands.
  EXPECT_EQ(prepared[2], prepared[1]) << prepared[0];
}

// The company's connection, but while `short_read` is set the read-back of
// the claimed rows ends after its first two rows, as a driver that ended a
// result early would.
class ShortReadBack final : public ForwardingConnection {
 public:
  using ForwardingConnection::ForwardingConnection;
  std::unique_ptr<Query> CreateQuery(std::string sql, std::vector<ColumnDecl> columns) override {
    const bool read_back = sql.starts_with("select B.*, A.*");
    std::unique_ptr<Query> query = ForwardingConnection::CreateQuery(std::move(sql), columns);
    if (!read_back) return query;
    return std::make_unique<Short>(std::move(query), short_read);
  }
  bool short_read = true;

 private:
  class Short final : public Query {
   public:
    Short(std::unique_ptr<Query> query, const bool& on) : query_(std::move(query)), on_(on) {}
    void Close() override { query_->Close(); }
    void SetParam(std::string_view name, int64_t value) override { query_->SetParam(name, value); }
    void SetParam(std::string_view name, std::string_view value) override {
      query_->SetParam(name, value);
    }
    void Open() override {
      query_->Open();
      rows_ = 0;
    }
    bool IsOpen() const override { return query_->IsOpen(); }
    bool AtEnd() const override { return (on_ && rows_ >= 2) || query_->AtEnd(); }
    void Next() override {
      query_->Next();
      ++rows_;
    }
    Value Get(int index) const override { return query_->Get(index); }

   private:
    std::unique_ptr<Query> query_;
    const bool& on_;
    int rows_ = 0;
  };
};

// A read-back that ends before every claimed row was read retires none of
// them: the export fails naming the claim, its rows stay claimed, and the
// recovery then retires the rows its published file carries and puts the
// others back, which the next export publishes: each sale exactly once.
TEST(SalesDocumentSqlite, AReadBackEndingEarlyRetiresNoRowItMissed) {
  TempDir dir;
  auto faulty_connection =
      std::make_unique<ShortReadBack>(CreateConnection("Data Source=" + (dir / "company.mdb")));
  ShortReadBack& faulty = *faulty_connection;
  SalesExportHere here(
      dir,
      "INSERT INTO tbl_app_Configuracion VALUES (168, 'ventas', '1');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5)"
      "  INSERT INTO Tbl_App_Saldos (Id) SELECT i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5)"
      "  INSERT INTO tbl_web_acciones SELECT i, 'Tbl_App_Saldos', 'A', 'N' FROM n;",
      std::move(faulty_connection));
  Export& sales = *here.sales;

  std::string error;
  try {
    sales.Run("001");
  } catch (const Error& e) {
    error = e.what();
  }
  EXPECT_NE(error.find(": 5 rows hold it but 2 were read back"), std::string::npos) << error;
  const auto statuses = [&] {
    return QueryRows(dir / "company.mdb",
                     "SELECT DISTINCT substr(Status, 1, 3) FROM tbl_web_acciones");
  };
  EXPECT_EQ(statuses(), (Rows{{"EnP"}})) << "every row still claimed";

  faulty.short_read = false;
  sales.Recover();
  sales.Run("001");
  std::map<std::string, int> published;
  const std::regex sale("<S><Accion>[^<]*</Accion><I>([0-9]+)</I>");
  for (const std::string& name : ListDir(dir / "outbox")) {
    const std::string xml = ReadFile(dir / "outbox" + "/" + name);
    for (std::sregex_iterator it(xml.begin(), xml.end(), sale), end; it != end; ++it) {
      ++published[(*it)[1]];
    }
  }
  EXPECT_EQ(published,
            (std::map<std::string, int>{{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}, {"5", 1}}));
  EXPECT_EQ(QueryRows(dir / "company.mdb", "SELECT count(*) FROM tbl_web_acciones"), (Rows{{"0"}}));
}

INSTANTIATE_TEST_SUITE_P(Layers, SalesDocument, ::testing::ValuesIn(kAllTestLayers),
                         LayerParamName());

}  // namespace
}  // namespace vorta::testing
