// End-to-end: the real binary sends the stock of every product, and a whole
// run publishes each company's documents in the fixed order.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_util.h"

namespace vorta::testing {
namespace {

class StockDocument : public ::testing::TestWithParam<TestLayer> {};
class WholeRun : public ::testing::TestWithParam<TestLayer> {};

using Rows = std::vector<std::vector<std::string>>;

// Two warehouses, one nameless; product 1 with stock rows for a known
// warehouse, a warehouse that does not exist and a null one; product 2
// inactive, with a null total and no stock rows; product 3 with zero stock;
// a stock row of a product that does not exist.
constexpr const char* kStock = R"sql(
INSERT INTO Tbl_App_Almacenes VALUES (1, 'Principal');
INSERT INTO Tbl_App_Almacenes (Id) VALUES (2);
INSERT INTO Tbl_App_Productos (Id, Existencia) VALUES (1, 12.5);
INSERT INTO Tbl_App_Productos (Id, Inactivo) VALUES (2, 1);
INSERT INTO Tbl_App_Productos (Id, Existencia) VALUES (3, 0);
INSERT INTO Tbl_App_Existencias VALUES (1, 1, 1, 10);
INSERT INTO Tbl_App_Existencias VALUES (2, 1, 9, 2.5);
INSERT INTO Tbl_App_Existencias (Id, Producto) VALUES (3, 1);
INSERT INTO Tbl_App_Existencias VALUES (4, 77, 1, 5);
)sql";

constexpr const char* kStockFile = R"(QOLT_XML_Envelope
 Datos
  S=001
  T=Existencia
 Almacenes
  A
   I=1
   N=Principal
  A
   I=2
   N=
 Existencias
  P
   I=1
   Almacenes
    A
     I=0
     E=12.5
    A
     I=1
     E=10
    A
     I=9
     E=2.5
    A
     I=
     E=
  P
   I=2
   Almacenes
    A
     I=0
     E=
  P
   I=3
   Almacenes
    A
     I=0
     E=0
)";

void AddStockCompany(TestRoot& root, const std::string& name, const char* switch_value,
                     const std::string& store = "001") {
  root.AddCompany(name);
  root.SetSetting(name, 169, store);
  if (switch_value != nullptr) root.SetSetting(name, 171, switch_value);
}

TEST_P(StockDocument, WritesWarehousesAndEveryProductWithItsStock) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  AddStockCompany(root, "existencias.mdb", "1");
  root.Company("existencias.mdb", kStock);
  AddStockCompany(root, "sin_almacenes.mdb", "1", "002");
  root.Company("sin_almacenes.mdb", "INSERT INTO Tbl_App_Productos (Id) VALUES (4);");
  // No products: no file, even with warehouses. Switch not "1": nothing.
  AddStockCompany(root, "sin_productos.mdb", "1", "003");
  root.Company("sin_productos.mdb", "INSERT INTO Tbl_App_Almacenes VALUES (1, 'A');");
  for (const char* off : {" 1", "0"}) {
    const std::string name = std::string("apagado") + off + ".mdb";
    AddStockCompany(root, name, off, "004");
    root.Company(name, kStock);
  }
  AddStockCompany(root, "sin_fila.mdb", nullptr, "005");
  root.Company("sin_fila.mdb", kStock);

  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

  const std::vector<ExportFile> files = LoggedFiles(root);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(std::regex_match(files[0].name, std::regex(R"(001_QOLT_Existencias_\d{17}\.xml)")))
      << files[0].name;
  EXPECT_EQ(files[0].dump, kStockFile);
  EXPECT_EQ(files[1].dump,
            "QOLT_XML_Envelope\n Datos\n  S=002\n  T=Existencia\n Almacenes=\n Existencias\n"
            "  P\n   I=4\n   Almacenes\n    A\n     I=0\n     E=\n");
}

// "P<products> A<stock entries>", with "W" first when the file holds the
// warehouse list.
std::string Shape(const std::string& dump) {
  std::istringstream in(dump);
  std::string line;
  int products = 0, entries = 0;  // every product's total entry is not counted
  bool warehouses = false;
  while (std::getline(in, line)) {
    warehouses |= line.rfind(" Almacenes", 0) == 0;
    products += line == "  P";
    entries += line == "    A";
  }
  entries -= products;
  return std::string(warehouses ? "W " : "") + "P" + std::to_string(products) + " A" +
         std::to_string(entries);
}

TEST_P(StockDocument, StockEntriesCountAndWarehousesGoIntoTheFirstFileOnly) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  AddStockCompany(root, "existencias.mdb", "1");
  // Product 1 has 600 stock entries: with its own record the counter passes
  // 600 and the file closes after it; its total entry does not count. Then
  // 602 products without entries: 601 in the second file, 1 in the third.
  root.Company("existencias.mdb", R"sql(
    INSERT INTO Tbl_App_Almacenes VALUES (1, 'Principal');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 603)
      INSERT INTO Tbl_App_Productos (Id) SELECT i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
      INSERT INTO Tbl_App_Existencias (Producto, Almacen, Existencia) SELECT 1, 1, i FROM n;
  )sql");

  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const std::vector<ExportFile> files = LoggedFiles(root);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(Shape(files[0].dump), "W P1 A600");
  EXPECT_EQ(Shape(files[1].dump), "P601 A0");
  EXPECT_EQ(Shape(files[2].dump), "P1 A0");
}

TEST_P(StockDocument, MissingDeclaredColumnEndsTheRun) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tbl_App_Productos", "Caducidad"},
      {"Tbl_App_Existencias", "Producto"},
  };
  for (const auto& [table, column] : cases) {
    TestRoot root(GetParam());
    AddStockCompany(root, "existencias.mdb", "1");
    root.Company("existencias.mdb",
                 std::string(kStock) + "ALTER TABLE " + table + " DROP COLUMN " + column);
    const RunResult run = RunVorta(root);
    EXPECT_EQ(run.exit_code, 1) << column;
    EXPECT_TRUE(MentionsNoCase(run.stderr_text, column)) << run.stderr_text;
    EXPECT_EQ(root.OutboxFiles(), std::vector<std::string>{}) << column;
  }
}

// A company with every switch on and one sale, product and stock row.
void AddFullCompany(TestRoot& root, const std::string& name, const std::string& store) {
  root.AddCompany(name);
  root.SetSetting(name, 169, store);
  for (int id : {168, 170, 171, 172}) root.SetSetting(name, id, "1");
  root.Company(name, R"sql(
    INSERT INTO Tbl_App_Saldos (Id) VALUES (1);
    INSERT INTO Tbl_App_Productos (Id) VALUES (1);
    INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N'),
      (1, 'Tbl_App_Productos', 'A', 'N'), (2, 'Tbl_App_Otra', 'A', 'N');
    CREATE TABLE audit (Event TEXT);
    CREATE TRIGGER claimed AFTER UPDATE ON tbl_web_acciones
      BEGIN INSERT INTO audit VALUES ('claim ' || NEW.Tabla); END;
    CREATE TRIGGER deleted AFTER DELETE ON tbl_web_acciones
      BEGIN INSERT INTO audit VALUES ('delete ' || OLD.Tabla); END;
  )sql");
}

TEST_P(WholeRun, PublishesEachCompanyInTheFixedOrderAndRetiresItsRowsOnce) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  AddFullCompany(root, "uno.mdb", "A1");
  AddFullCompany(root, "dos.mdb", "B2");

  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

  std::vector<std::string> kinds;
  for (const ExportFile& file : LoggedFiles(root)) {
    kinds.push_back(std::regex_replace(file.name, std::regex(R"(_\d{17}\.xml$)"), ""));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"A1_QOLT_Saldos", "A1_QOLT_Productos",
                                             "A1_QOLT_Existencias", "B2_QOLT_Saldos",
                                             "B2_QOLT_Productos", "B2_QOLT_Existencias"}));
  for (const char* name : {"uno.mdb", "dos.mdb"}) {
    // The order of claims and deletes is recorded by SQLite triggers, which
    // the PostgreSQL copy does not carry.
    if (GetParam() != TestLayer::kPostgresOdbc) {
      EXPECT_EQ(root.CompanyRows(name, "SELECT Event FROM audit ORDER BY rowid"),
                (Rows{{"claim Tbl_App_Saldos"},
                      {"delete Tbl_App_Saldos"},
                      {"claim Tbl_App_Productos"},
                      {"delete Tbl_App_Productos"}}))
          << name;
    }
    EXPECT_EQ(root.CompanyRows(name, "SELECT Tabla, Status FROM tbl_web_acciones"),
              (Rows{{"Tbl_App_Otra", "N"}}));
  }
}

TEST_P(WholeRun, ExportWhoseLastFileIsNotLoggedKeepsItsRowsClaimed) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  if (GetParam() == TestLayer::kPostgresOdbc) {
    GTEST_SKIP() << "the failing log insert is a SQLite trigger, not carried to PostgreSQL";
  }
  TestRoot root(GetParam());
  root.AddCompany("ventas.mdb");
  root.SetSetting("ventas.mdb", 168, "1");
  root.Company("ventas.mdb", R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 202)
      INSERT INTO tbl_web_acciones SELECT i, 'Tbl_App_Saldos', 'A', 'N' FROM n;
  )sql");
  // The second file's log line fails, and with it the log transaction of
  // the two files' group: the run ends before the delete.
  ExecSql(root.DataCenter(), R"sql(
    CREATE TRIGGER log_full BEFORE INSERT ON tbl_app_log
      WHEN (SELECT count(*) FROM tbl_app_log) >= 1 BEGIN SELECT RAISE(ABORT, 'log full'); END;
  )sql");

  const RunResult run = RunVorta(root);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(root.LogLines().size(), 0u);
  EXPECT_EQ(root.OutboxFiles().size(), 2u);
  EXPECT_EQ(root.CompanyRows("ventas.mdb",
                             "SELECT count(*) FROM tbl_web_acciones WHERE Status LIKE 'EnP%'"),
            Rows{{"202"}});
}

INSTANTIATE_TEST_SUITE_P(Layers, StockDocument, ::testing::ValuesIn(kAllTestLayers),
                         LayerParamName());
INSTANTIATE_TEST_SUITE_P(Layers, WholeRun, ::testing::ValuesIn(kAllTestLayers), LayerParamName());

}  // namespace
}  // namespace vorta::testing
