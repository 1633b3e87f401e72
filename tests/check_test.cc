// End-to-end tests of `vorta-xml check`: the real binary on real files, its
// JSON parsed and checked field by field, and the store left byte for byte
// as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "tests/e2e_util.h"
#include "tests/json_reader.h"
#include "tests/schema.h"

namespace vorta::testing {
namespace {

namespace fs = std::filesystem;

// A company as a large store lays it out: every switch on, the lookup indexes.
void AddIndexedCompany(TestRoot& root, const std::string& name) {
  root.AddCompany(name);
  root.Company(name, schema::kCompanyIndexes);
  root.SetSetting(name, kStoreCodeSetting, "001");
  for (int id :
       {KindInfo(ExportKind::kSales).switch_id, KindInfo(ExportKind::kProducts).switch_id,
        KindInfo(ExportKind::kStock).switch_id, KindInfo(ExportKind::kSales).part_switch_id}) {
    root.SetSetting(name, id, "1");
  }
  root.Company(name,
               "INSERT INTO Tbl_App_Saldos (Id, Total) VALUES (7, 10.5);"
               "INSERT INTO tbl_web_acciones VALUES (7, 'Tbl_App_Saldos', 'A', 'N');");
}

// Every file under the root with a hash of its bytes, to show that nothing
// changed (the runner's own files left out).
std::map<std::string, size_t> Snapshot(const TestRoot& root) {
  std::map<std::string, size_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.starts_with("stderr-") || name.starts_with("stdout-") ||
        name == "format-settings.txt") {
      continue;
    }
    files[entry.path().string()] = std::hash<std::string>()(ReadFile(entry.path().string()));
  }
  return files;
}

// The items of a check document with `check` (and `company`, when given).
std::vector<const Json*> Items(const Json& doc, std::string_view check,
                               std::string_view company = {}) {
  std::vector<const Json*> found;
  for (const Json& item : doc["checks"].items) {
    if (item["check"].text != check) continue;
    if (!company.empty() && item["company"].text != company) continue;
    found.push_back(&item);
  }
  return found;
}

TEST(Check, AHealthyStorePassesEveryCheckAndChangesNothing) {
  TestRoot root;
  AddIndexedCompany(root, "a.mdb");
  const auto before = Snapshot(root);

  const RunResult text = RunVorta(root, {}, {"check"});
  EXPECT_EQ(text.exit_code, 0) << text.stdout_text << text.stderr_text;
  EXPECT_TRUE(text.stdout_text.ends_with("0 errors, 0 warnings: the next run would work\n"))
      << text.stdout_text;
  EXPECT_NE(text.stdout_text.find("OK      [a.mdb] index tbl_app_kardex (Saldo): indexed\n"),
            std::string::npos)
      << text.stdout_text;

  const RunResult json = RunVorta(root, {}, {"check", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.stderr_text, "");
  const Json doc = ParseJson(json.stdout_text);
  EXPECT_EQ(doc["version"].integer, 1);
  EXPECT_TRUE(doc["ok"].boolean);
  EXPECT_EQ(doc["errors"].integer, 0);
  EXPECT_EQ(doc["warnings"].integer, 0);
  std::vector<std::string> checked;
  for (const Json& item : doc["checks"].items) {
    EXPECT_EQ(item["result"].text, "ok") << item["check"].text << " " << item["subject"].text;
    EXPECT_TRUE(item["statement"].is_null());
    EXPECT_EQ(item.keys, (std::vector<std::string>{"check", "company", "subject", "result",
                                                   "message", "statement"}));
    if (item["check"].text == "query") checked.push_back(item["subject"].text);
  }
  EXPECT_EQ(checked,
            (std::vector<std::string>{"QAccionesSaldos", "QKardex", "QAccionesProductos",
                                      "QFamilias", "QComponentes", "QSubproductos", "QProductos",
                                      "QAlmacenes", "QExistenciasAlmacenes"}));
  EXPECT_EQ(Items(doc, "index", "a.mdb").size(), 7u);
  EXPECT_TRUE(Items(doc, "outbox")[0]->operator[]("company").is_null());
  EXPECT_EQ(Items(doc, "store_code", "a.mdb")[0]->operator[]("subject").text, "001");
  // The driver facts of each database, the company's with its sale's texts.
  std::map<std::string, std::string> facts;
  for (const Json* item : Items(doc, "driver", "a.mdb")) {
    facts[(*item)["subject"].text] = (*item)["message"].text;
  }
  EXPECT_EQ(facts.size(), 10u);
  EXPECT_EQ(facts["dbms_name"], "SQLite");
  EXPECT_EQ(facts["join_columns"], "Id, Id");
  EXPECT_NE(facts["decimal_text"].find("10.5"), std::string::npos) << facts["decimal_text"];
  EXPECT_EQ(facts["date_time_text"], "null");
  EXPECT_EQ(Items(doc, "driver").size(), 18u) << "the data center's without value texts";

  EXPECT_EQ(Snapshot(root), before) << "check changes no file";
}

TEST(Check, AMissingIndexIsAWarningNamingItsCostAndTheStatementThatAddsIt) {
  TestRoot root;
  root.AddCompany("slow.mdb", /*create=*/false);
  // The store of the report: Tbl_App_Saldos.Id is no key, and no lookup index exists.
  std::string company_schema = schema::kCompany;
  const std::string keyed = "CREATE TABLE Tbl_App_Saldos (\n  Id INTEGER PRIMARY KEY,";
  company_schema.replace(company_schema.find(keyed), keyed.size(),
                         "CREATE TABLE Tbl_App_Saldos (\n  Id INTEGER,");
  ExecSql(root.CompanyFile("slow.mdb"), company_schema);
  root.SetSetting("slow.mdb", kStoreCodeSetting, "002");
  root.SetSetting("slow.mdb", KindInfo(ExportKind::kSales).switch_id, "1");
  root.SetSetting("slow.mdb", KindInfo(ExportKind::kSales).part_switch_id, "0");

  const RunResult result = RunVorta(root, {}, {"check", "--json"});
  EXPECT_EQ(result.exit_code, 0) << "warnings allow the run";
  const Json doc = ParseJson(result.stdout_text);
  EXPECT_TRUE(doc["ok"].boolean);
  EXPECT_EQ(doc["warnings"].integer, 2);
  const auto indexes = Items(doc, "index", "slow.mdb");
  ASSERT_EQ(indexes.size(), 2u) << "movement lines off: the kardex lookup is not needed";
  const Json& queue = *indexes[0];
  EXPECT_EQ(queue["subject"].text, "tbl_web_acciones (Tabla, Status)");
  EXPECT_EQ(queue["result"].text, "warning");
  EXPECT_EQ(queue["statement"].text,
            "CREATE INDEX IX_tbl_web_acciones_Tabla_Status ON tbl_web_acciones (Tabla, Status);");
  const Json& sales = *indexes[1];
  EXPECT_EQ(sales["subject"].text, "Tbl_App_Saldos (Id)");
  EXPECT_EQ(sales["message"].text,
            "no index: the read-back reads the whole sales table once per claimed sale: the time "
            "grows with the square of the queue");
  EXPECT_EQ(sales["statement"].text, "CREATE INDEX IX_Tbl_App_Saldos_Id ON Tbl_App_Saldos (Id);");

  const RunResult text = RunVorta(root, {}, {"check"});
  EXPECT_NE(text.stdout_text.find("WARNING [slow.mdb] index Tbl_App_Saldos (Id): no index: the "
                                  "read-back reads the whole sales table"),
            std::string::npos)
      << text.stdout_text;
  EXPECT_NE(text.stdout_text.find(
                "        add it with: CREATE INDEX IX_Tbl_App_Saldos_Id ON Tbl_App_Saldos (Id);\n"),
            std::string::npos);
  EXPECT_TRUE(text.stdout_text.ends_with("0 errors, 2 warnings: the next run would work\n"));

  // The statements printed are the ones that mend it.
  ExecSql(root.CompanyFile("slow.mdb"), queue["statement"].text + sales["statement"].text);
  const Json mended = ParseJson(RunVorta(root, {}, {"check", "--json"}).stdout_text);
  EXPECT_EQ(mended["warnings"].integer, 0);
}

// Something that would make the run fail, and the check item that must
// name it.
struct CheckFailureCase {
  std::string name;
  int line;
  std::function<void(TestRoot&)> breakage;
  std::string check;
  std::string message_part;
};

const CheckFailureCase kCheckFailureCases[] = {
    {"MissingSalesColumn", __LINE__,
     [](TestRoot& r) { r.Company("a.mdb", "ALTER TABLE Tbl_App_Saldos DROP COLUMN Total;"); },
     "query", "column Total is not in the result"},
    {"MissingKardexColumn", __LINE__,
     [](TestRoot& r) {
       r.Company("a.mdb", "ALTER TABLE tbl_app_kardex RENAME COLUMN Precio TO P;");
     },
     "query", "column Precio is not in the result"},
    {"StockColumnOfAnotherType", __LINE__,
     [](TestRoot& r) {
       r.Company("a.mdb",
                 "ALTER TABLE Tbl_App_Existencias RENAME COLUMN Existencia TO E;"
                 "ALTER TABLE Tbl_App_Existencias ADD COLUMN Existencia VARCHAR(9);");
     },
     "query", "Tbl_App_Existencias.Existencia: declared floating-point in the query"},
    {"MissingCompanyDatabase", __LINE__,
     [](TestRoot& r) { r.AddCompany("gone.mdb", /*create=*/false); }, "company_database",
     "gone.mdb: unable to open database file"},
    {"MissingOutbox", __LINE__, [](TestRoot& r) { fs::remove(r.Outbox()); }, "outbox",
     "Bandeja_De_Salida"},
    {"StoreCodeWithASeparator", __LINE__,
     [](TestRoot& r) { r.SetSetting("a.mdb", kStoreCodeSetting, "00/1"); }, "store_code",
     "path separator"},
    {"MissingDataCenter", __LINE__, [](TestRoot& r) { fs::remove(r.DataCenter()); }, "data_center",
     "QOLT_Nodaris.mdb: unable to open database file"},
    {"LogTableAView", __LINE__,
     [](TestRoot& r) {
       ExecSql(r.DataCenter(),
               "ALTER TABLE tbl_app_log RENAME TO old_log;"
               "CREATE VIEW tbl_app_log AS SELECT * FROM old_log;");
     },
     "log_table", "cannot modify tbl_app_log because it is a view"},
    {"DamagedJournal", __LINE__,
     [](TestRoot& r) {
       const std::string folder = r.StateDir() + "/claims/a.mdb-0";
       fs::create_directories(folder);
       std::ofstream(folder + "/Tbl_App_Saldos-01012024000000000.journal") << "X 1\nY 2\n";
     },
     "journals", "Tbl_App_Saldos-01012024000000000.journal"},
    {"MissingSettingsTable", __LINE__,
     [](TestRoot& r) { r.Company("a.mdb", "DROP TABLE tbl_app_Configuracion;"); }, "settings",
     "no such table: tbl_app_Configuracion"},
};

// One test per case, so that the cases run side by side.
class CheckFailure : public ::testing::TestWithParam<CheckFailureCase> {};

void PrintTo(const CheckFailureCase& c, std::ostream* out) { *out << c.name; }

std::string CaseName(const ::testing::TestParamInfo<CheckFailureCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckFailure, ::testing::ValuesIn(kCheckFailureCases), CaseName);

TEST_P(CheckFailure, WhatWouldMakeTheRunFailIsAnErrorNamingTheThingAtFault) {
  const CheckFailureCase& c = GetParam();
  TestRoot root;
  AddIndexedCompany(root, "a.mdb");
  c.breakage(root);
  const auto before = Snapshot(root);
  const RunResult result = RunVorta(root, {}, {"check", "--json"});
  EXPECT_EQ(result.exit_code, 1) << "case at line " << c.line;
  const Json doc = ParseJson(result.stdout_text);
  EXPECT_FALSE(doc["ok"].boolean) << "case at line " << c.line;
  EXPECT_EQ(doc["errors"].integer, 1) << "case at line " << c.line << "\n" << result.stdout_text;
  bool found = false;
  for (const Json* item : Items(doc, c.check)) {
    if (item->operator[]("result").text != "error") continue;
    found = true;
    EXPECT_NE(item->operator[]("message").text.find(c.message_part), std::string::npos)
        << "case at line " << c.line << ": " << item->operator[]("message").text;
  }
  EXPECT_TRUE(found) << "case at line " << c.line << "\n" << result.stdout_text;
  EXPECT_EQ(Snapshot(root), before) << "case at line " << c.line;
  const RunResult text = RunVorta(root, {}, {"check"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_TRUE(text.stdout_text.ends_with("1 error, 0 warnings: the next run would fail\n"))
      << "case at line " << c.line << "\n"
      << text.stdout_text;
}

// The operator's commands work on every database layer, each telling from its
// own catalog whether an index serves every lookup.
class OperatorCommands : public ::testing::TestWithParam<TestLayer> {};

TEST_P(OperatorCommands, CheckAndStatusReadEveryLayer) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  AddIndexedCompany(root, "a.mdb");
  root.Company("a.mdb",
               "INSERT INTO tbl_web_acciones VALUES (8, 'Tbl_App_Saldos', 'A', "
               "'EnP15012024183000123');"
               "INSERT INTO Tbl_App_Productos (Id) VALUES (5);"
               "INSERT INTO tbl_web_acciones VALUES (5, 'Tbl_App_Productos', 'A', 'N');");

  const RunResult check = RunVorta(root, {}, {"check", "--json"});
  EXPECT_EQ(check.exit_code, 0) << check.stdout_text << check.stderr_text;
  const Json doc = ParseJson(check.stdout_text);
  EXPECT_EQ(doc["errors"].integer, 0) << check.stdout_text;
  EXPECT_EQ(doc["warnings"].integer, 0);
  EXPECT_EQ(Items(doc, "query", "a.mdb").size(), 9u);
  const auto indexes = Items(doc, "index", "a.mdb");
  ASSERT_EQ(indexes.size(), 7u);
  for (const Json* index : indexes) {
    EXPECT_EQ(index->operator[]("result").text, "ok") << index->operator[]("subject").text;
  }

  const RunResult status = RunVorta(root, {}, {"status", "--json"});
  EXPECT_EQ(status.exit_code, 0) << status.stderr_text;
  const Json company = ParseJson(status.stdout_text)["companies"][0];
  EXPECT_TRUE(company["reachable"].boolean);
  EXPECT_EQ(company["store"].text, "001");
  EXPECT_EQ(company["queue"]["sales"]["waiting"].integer, 1);
  EXPECT_EQ(company["queue"]["sales"]["claimed"].integer, 1);
  ASSERT_EQ(company["claims"].size(), 1u);
  EXPECT_EQ(company["claims"][0]["stamp"].text, "15012024183000123");
  EXPECT_EQ(company["claims"][0]["rows"].integer, 1);

  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const Json after = ParseJson(RunVorta(root, {}, {"status", "--json"}).stdout_text);
  EXPECT_EQ(after["companies"][0]["queue"]["sales"]["waiting"].integer, 0);
  EXPECT_EQ(after["outbox"]["files"].integer, 3) << "sales, products, stock";
  EXPECT_EQ(after["last_file"]["name"].text.substr(0, 21), "001_QOLT_Existencias_");
}

// check and status called again and again beside runs that write many files
// (each recorded in its journal, renamed, logged, and the journal removed):
// a live run's journal is never taken for a cut or damaged one, nor one that
// its run removes meanwhile for one that cannot be read.
TEST(Check, BesideALiveRunItsJournalIsNeverDamaged) {
  TestRoot root;
  AddIndexedCompany(root, "a.mdb");
  root.SetSetting("a.mdb", KindInfo(ExportKind::kStock).switch_id, "0");
  root.SetSetting("a.mdb", KindInfo(ExportKind::kProducts).switch_id, "0");
  root.Company("a.mdb", R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
      INSERT INTO Tbl_App_Saldos (Id, Total) SELECT 100 + i, i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
      INSERT INTO tbl_app_kardex (Saldo, Cantidad) SELECT 101 + i / 100, i FROM n;)sql");
  int checks = 0;
  for (int round = 0; round < 10; ++round) {
    root.Company("a.mdb",
                 "INSERT INTO tbl_web_acciones SELECT Id, 'Tbl_App_Saldos', 'A', 'N' "
                 "FROM Tbl_App_Saldos WHERE Id > 100;");
    RunningVorta run = StartVorta(root);
    ASSERT_NE(run.process, nullptr);
    while (!run.process->WaitFor(std::chrono::milliseconds(0))) {
      for (const char* command : {"check", "status"}) {
        const RunResult beside = RunVorta(root, {}, {command});
        const std::string text = beside.stdout_text + beside.stderr_text;
        EXPECT_EQ(text.find("damaged"), std::string::npos) << command << ":\n" << text;
        EXPECT_EQ(text.find("cannot be read"), std::string::npos) << command << ":\n" << text;
        if (std::string_view(command) == "check") {
          EXPECT_EQ(beside.exit_code, 0) << text;
          ++checks;
        }
      }
    }
    const RunResult ended = WaitVorta(run);
    ASSERT_EQ(ended.exit_code, 0) << ended.stderr_text;
  }
  EXPECT_GT(checks, 0);
}

INSTANTIATE_TEST_SUITE_P(Layers, OperatorCommands, ::testing::ValuesIn(kAllTestLayers),
                         LayerParamName());

}  // namespace
}  // namespace vorta::testing
