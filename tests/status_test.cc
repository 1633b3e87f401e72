// End-to-end tests of `vorta-xml status`: the real binary on real files, its
// JSON parsed and checked field by field; status only reads.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "tests/e2e_util.h"
#include "tests/json_reader.h"
#include "tests/test_platform.h"

namespace vorta::testing {
namespace {

namespace fs = std::filesystem;

// The claim stamp "ddmmyyyyhhnnsszzz" of the local time `seconds_ago` seconds ago.
std::string StampSecondsAgo(int seconds_ago) {
  const std::time_t then = std::time(nullptr) - seconds_ago;
  const std::tm local = *std::localtime(&then);  // localtime_r is POSIX only
  char text[32];
  std::strftime(text, sizeof text, "%d%m%Y%H%M%S", &local);
  return std::string(text) + "000";  // whole seconds: the age is never under the one asked for
}

void Touch(const std::string& path, std::chrono::seconds age) {
  std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"Utf-8\"?><Datos/>";
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(Status, ShowsQueueClaimsOutboxAndLastFileAndChangesNothing) {
  TestRoot root;
  root.AddCompany("a.mdb");
  root.SetSetting("a.mdb", kStoreCodeSetting, "001");
  root.SetSetting("a.mdb", KindInfo(ExportKind::kSales).switch_id, "1");
  root.SetSetting("a.mdb", KindInfo(ExportKind::kStock).switch_id, "1");
  const std::string stuck = StampSecondsAgo(2 * 3600);
  root.Company("a.mdb",
               "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N');"
               "INSERT INTO tbl_web_acciones VALUES (2, 'Tbl_App_Saldos', 'A', 'N');"
               "INSERT INTO tbl_web_acciones VALUES (3, 'Tbl_App_Productos', 'A', 'N');"
               "INSERT INTO tbl_web_acciones VALUES (4, 'Tbl_App_Saldos', 'A', 'EnP" +
                   stuck +
                   "');"
                   "INSERT INTO tbl_web_acciones VALUES (5, 'Tbl_App_Saldos', 'A', 'EnP" +
                   stuck +
                   "');"
                   "INSERT INTO tbl_web_acciones VALUES (6, 'Tbl_App_Productos', 'M', 'EnPx');"
                   "INSERT INTO tbl_web_acciones VALUES (7, 'Tbl_App_Otra', 'A', 'N');");
  ExecSql(root.PosDefault(), "UPDATE tbl_app_Empresas SET Empresa = 'Centro \"1\"';");
  root.AddCompany("gone.mdb", /*create=*/false);
  ExecSql(root.DataCenter(),
          "INSERT INTO tbl_app_log (\"Desc\") VALUES "
          "('01/Mar/2024 10:00 -- Archivo 001_QOLT_Saldos_01032024100000000.xmlCreado.'),"
          "('01/Mar/2024 10:05 -- No ha sido posible accesar la base de datos x.mdb por favor "
          "contacta a soporte!');");
  Touch(root.Outbox() + "/001_QOLT_Saldos_1.xml", std::chrono::hours(1));
  Touch(root.Outbox() + "/001_QOLT_Saldos_2.xml", std::chrono::seconds(0));
  Touch(root.Outbox() + "/.vorta-1.tmp", std::chrono::seconds(0));
  const std::string company_file = ReadFile(root.CompanyFile("a.mdb"));
  const std::string log_file = ReadFile(root.DataCenter());

  const RunResult result = RunVorta(root, {}, {"status", "--json"});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  EXPECT_EQ(result.stderr_text, "");
  const Json doc = ParseJson(result.stdout_text);
  EXPECT_EQ(doc["version"].integer, 1);
  EXPECT_TRUE(doc["company_list_error"].is_null());
  ASSERT_EQ(doc["companies"].size(), 2u);

  const Json& a = doc["companies"][0];
  EXPECT_EQ(a["name"].text, "Centro \"1\"");
  EXPECT_EQ(a["database"].text, "a.mdb");
  EXPECT_TRUE(a["reachable"].boolean);
  EXPECT_TRUE(a["error"].is_null());
  EXPECT_EQ(a["store"].text, "001");
  EXPECT_TRUE(a["switches"]["sales"].boolean);
  EXPECT_FALSE(a["switches"]["lines"].boolean);
  EXPECT_FALSE(a["switches"]["products"].boolean);
  EXPECT_TRUE(a["switches"]["stock"].boolean);
  EXPECT_EQ(a["queue"]["sales"]["waiting"].integer, 2);
  EXPECT_EQ(a["queue"]["sales"]["claimed"].integer, 2);
  EXPECT_EQ(a["queue"]["products"]["waiting"].integer, 1);
  EXPECT_EQ(a["queue"]["products"]["claimed"].integer, 1);
  ASSERT_EQ(a["claims"].size(), 2u);
  const Json& sales_claim = a["claims"][0];
  EXPECT_EQ(sales_claim["kind"].text, "sales");
  EXPECT_EQ(sales_claim["stamp"].text, stuck);
  EXPECT_EQ(sales_claim["rows"].integer, 2);
  EXPECT_NEAR(static_cast<double>(sales_claim["age_seconds"].integer), 7200, 60);
  EXPECT_FALSE(sales_claim["journal"].boolean);
  const Json& odd_claim = a["claims"][1];
  EXPECT_EQ(odd_claim["kind"].text, "products");
  EXPECT_EQ(odd_claim["stamp"].text, "x");
  EXPECT_TRUE(odd_claim["age_seconds"].is_null()) << "a stamp that is no time has no age";

  const Json& gone = doc["companies"][1];
  EXPECT_EQ(gone["database"].text, "gone.mdb");
  EXPECT_FALSE(gone["reachable"].boolean);
  EXPECT_NE(gone["error"].text.find("gone.mdb: unable to open database file"), std::string::npos);
  EXPECT_TRUE(gone["store"].is_null());
  EXPECT_TRUE(gone["switches"].is_null());
  EXPECT_TRUE(gone["queue"].is_null());
  EXPECT_EQ(gone["claims"].size(), 0u);

  const Json& outbox = doc["outbox"];
  EXPECT_EQ(outbox["path"].text, root.Outbox() + kSeparator);
  EXPECT_TRUE(outbox["exists"].boolean);
  EXPECT_EQ(outbox["files"].integer, 2);
  EXPECT_NEAR(static_cast<double>(outbox["oldest_age_seconds"].integer), 3600, 60);
  EXPECT_EQ(outbox["temporary_files"].integer, 1);
  EXPECT_TRUE(doc["data_center_error"].is_null());
  EXPECT_EQ(doc["last_file"]["name"].text, "001_QOLT_Saldos_01032024100000000.xml");
  EXPECT_EQ(doc["last_file"]["line"].text,
            "01/Mar/2024 10:00 -- Archivo 001_QOLT_Saldos_01032024100000000.xmlCreado.");

  const RunResult text = RunVorta(root, {}, {"status"});
  EXPECT_EQ(text.exit_code, 0);
  for (const std::string& line : std::vector<std::string>{
           "Company \"Centro \"1\"\" (a.mdb): opens, store code \"001\"\n",
           "  switches: sales on, lines off, products off, stock on\n",
           "  queue: sales 2 waiting, 2 claimed; products 1 waiting, 1 claimed\n",
           "  claim sales " + stuck + ": 2 rows, 2 h old, no journal\n",
           "  claim products x: 1 row, age unknown, no journal\n",
           "Company \"Empresa\" (gone.mdb): does not open: ",
           "Bandeja_De_Salida" + std::string(1, kSeparator) +
               ": 2 files waiting, the oldest 60 min old; 1 temporary\n",
           "Last file logged: 01/Mar/2024 10:00 -- Archivo "
           "001_QOLT_Saldos_01032024100000000.xmlCreado.\n",
       }) {
    EXPECT_NE(text.stdout_text.find(line), std::string::npos) << line << "\n" << text.stdout_text;
  }
  EXPECT_EQ(ReadFile(root.CompanyFile("a.mdb")), company_file) << "status changes nothing";
  EXPECT_EQ(ReadFile(root.DataCenter()), log_file);
  EXPECT_EQ(root.OutboxFiles().size(), 3u);
}

TEST(Status, AMissingOutboxAndDataCenterAreReportedNotFatal) {
  TestRoot root;
  fs::remove(root.Outbox());
  fs::remove(root.DataCenter());
  const RunResult result = RunVorta(root, {}, {"status", "--json"});
  EXPECT_EQ(result.exit_code, 0);
  const Json doc = ParseJson(result.stdout_text);
  EXPECT_EQ(doc["companies"].size(), 0u);
  EXPECT_FALSE(doc["outbox"]["exists"].boolean);
  EXPECT_EQ(doc["outbox"]["files"].integer, 0);
  EXPECT_TRUE(doc["outbox"]["oldest_age_seconds"].is_null());
  EXPECT_NE(doc["data_center_error"].text.find("QOLT_Nodaris.mdb"), std::string::npos);
  EXPECT_TRUE(doc["last_file"].is_null());
  EXPECT_FALSE(fs::exists(root.DataCenter())) << "never created";
}

// Under a scheduler nobody reads standard error: each run's outcome is in the
// run history, and status shows it.
TEST(Status, ShowsEachRunOfTheHistoryWithItsFilesExitStatusAndError) {
  TestRoot root;
  root.AddCompany("a.mdb");
  root.SetSetting("a.mdb", kStoreCodeSetting, "001");
  root.SetSetting("a.mdb", KindInfo(ExportKind::kStock).switch_id, "1");
  root.Company("a.mdb", "INSERT INTO Tbl_App_Productos (Id, Existencia) VALUES (1, 2.5);");
  ASSERT_EQ(RunVorta(root).exit_code, 0);
  ASSERT_EQ(root.OutboxFiles().size(), 1u);
  const RunResult failed = RunVorta(root, {"VORTA_FORMAT_SETTINGS=/dev/zero"});
  ASSERT_EQ(failed.exit_code, 1);
  const std::string shown = failed.stderr_text.substr(std::string("QOLT Vorta XML: ").size());

  const Json doc = ParseJson(RunVorta(root, {}, {"status", "--json"}).stdout_text);
  EXPECT_TRUE(doc["history_error"].is_null());
  const Json& runs = doc["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["exit_status"].integer, 0);
  EXPECT_EQ(runs[0]["files"]["stock"].integer, 1);
  EXPECT_EQ(runs[0]["files"]["sales"].integer, 0);
  EXPECT_TRUE(runs[0]["error"].is_null());
  EXPECT_EQ(runs[0]["start"].text.size(), 19u) << runs[0]["start"].text;
  EXPECT_GE(runs[0]["duration_ms"].integer, 0);
  EXPECT_EQ(runs[1]["exit_status"].integer, 1);
  EXPECT_EQ(runs[1]["files"]["stock"].integer, 0);
  EXPECT_EQ(runs[1]["error"].text + "\n", shown);

  const std::string text = RunVorta(root, {}, {"status"}).stdout_text;
  EXPECT_NE(text.find("Last runs (oldest first):\n  "), std::string::npos) << text;
  EXPECT_NE(text.find("  exit 0  files: 0 sales, 0 products, 1 stock\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  exit 1  files: 0 sales, 0 products, 0 stock  error: "), std::string::npos)
      << text;
}

}  // namespace
}  // namespace vorta::testing
