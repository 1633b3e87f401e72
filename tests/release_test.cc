// End-to-end tests of `vorta-xml release`: the real binary on real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "data/state_folder.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "tests/e2e_util.h"
#include "tests/json_reader.h"

namespace vorta::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kStuck = "15012024183000123";

// A company with two sales rows left claimed by some earlier program (no
// journal) and one waiting row.
void AddStuckCompany(TestRoot& root, const std::string& name) {
  root.AddCompany(name);
  root.SetSetting(name, kStoreCodeSetting, "001");
  root.SetSetting(name, KindInfo(ExportKind::kSales).switch_id, "1");
  root.Company(name,
               std::string("INSERT INTO Tbl_App_Saldos (Id, Total) VALUES (1, 5), (2, 6), (3, 7);"
                           "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'EnP") +
                   kStuck +
                   "');"
                   "INSERT INTO tbl_web_acciones VALUES (2, 'Tbl_App_Saldos', 'A', 'EnP" +
                   kStuck +
                   "');"
                   "INSERT INTO tbl_web_acciones VALUES (3, 'Tbl_App_Saldos', 'A', 'N');");
}

Rows Queue(const TestRoot& root, const std::string& name) {
  return QueryRows(root.CompanyFile(name), "SELECT Id, Status FROM tbl_web_acciones ORDER BY Id");
}

TEST(Release, WithoutYesOnlySaysWhatItWouldDo) {
  TestRoot root;
  AddStuckCompany(root, "a.mdb");
  const Rows before = Queue(root, "a.mdb");
  const RunResult result = RunVorta(root, {}, {"release", "--stamp", kStuck});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  const std::string would =
      std::string("would put back to waiting: 2 sales rows claimed with stamp ") + kStuck +
      " in a.mdb\n";
  EXPECT_EQ(result.stdout_text.substr(0, would.size()), would);
  EXPECT_NE(result.stdout_text.find("--yes"), std::string::npos);
  EXPECT_EQ(Queue(root, "a.mdb"), before);
}

TEST(Release, WithYesPutsTheRowsBackAndTheNextRunPublishesThem) {
  TestRoot root;
  AddStuckCompany(root, "a.mdb");
  AddStuckCompany(root, "b.mdb");  // the same stamp in another company
  const RunResult ambiguous = RunVorta(root, {}, {"release", "--stamp", kStuck, "--yes"});
  EXPECT_EQ(ambiguous.exit_code, 1);
  EXPECT_EQ(ambiguous.stderr_text, std::string("QOLT Vorta XML: stamp ") + kStuck +
                                       " is claimed in a.mdb and in b.mdb: name one with "
                                       "--company.\n");

  const RunResult result =
      RunVorta(root, {}, {"release", "--stamp", kStuck, "--company", "b.mdb", "--yes"});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  EXPECT_EQ(result.stdout_text,
            std::string("put back to waiting: 2 sales rows claimed with stamp ") + kStuck +
                " in b.mdb\n");
  EXPECT_EQ(Queue(root, "b.mdb"), (Rows{{"1", "N"}, {"2", "N"}, {"3", "N"}}));
  EXPECT_EQ(Queue(root, "a.mdb")[0][1], std::string("EnP") + kStuck) << "the other company's stays";

  ExecSql(root.PosDefault(), "DELETE FROM tbl_app_Empresas WHERE BaseDeDatos = 'a.mdb';");
  ASSERT_EQ(RunVorta(root).exit_code, 0);
  const auto files = LoggedFiles(root);
  ASSERT_EQ(files.size(), 1u);
  size_t records = 0;
  for (size_t at = files[0].dump.find("Accion=A"); at != std::string::npos;
       at = files[0].dump.find("Accion=A", at + 1)) {
    ++records;
  }
  EXPECT_EQ(records, 3u) << files[0].dump;
  EXPECT_TRUE(Queue(root, "b.mdb").empty()) << "all three published and retired";
}

TEST(Release, RefusesAClaimTheJournalDescribesAndWhileARunHoldsTheLock) {
  TestRoot root;
  AddStuckCompany(root, "a.mdb");
  // A run that dies right after its claim leaves a journaled claim.
  const RunResult crashed = RunVorta(root, {"VORTA_TEST_CRASH_AT=claimed:1"});
  ASSERT_NE(crashed.exit_code, 0);
  const Rows queue = Queue(root, "a.mdb");
  ASSERT_EQ(queue[2][1].substr(0, 3), "EnP");
  const std::string journaled = queue[2][1].substr(3);
  const RunResult refused = RunVorta(root, {}, {"release", "--stamp", journaled, "--yes"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.stderr_text.find("is described by the journal "), std::string::npos)
      << refused.stderr_text;
  EXPECT_NE(refused.stderr_text.find("the next run recovers it; nothing was released"),
            std::string::npos);
  EXPECT_EQ(Queue(root, "a.mdb"), queue);
#ifndef _WIN32
  // The root named through a link: the journal is still found.
  const std::string link = root.path() + ".link";
  std::filesystem::create_directory_symlink(root.path(), link);
  const RunResult linked =
      RunVorta(root, {"VORTA_ROOT=" + link}, {"release", "--stamp", journaled, "--yes"});
  std::filesystem::remove(link);
  EXPECT_EQ(linked.exit_code, 1);
  EXPECT_NE(linked.stderr_text.find("is described by the journal "), std::string::npos)
      << linked.stderr_text;
  EXPECT_EQ(Queue(root, "a.mdb"), queue);
#endif
  // status tells the journaled claim from the stuck one.
  const Json status = ParseJson(RunVorta(root, {}, {"status", "--json"}).stdout_text);
  const Json& claims = status["companies"][0]["claims"];
  ASSERT_EQ(claims.size(), 2u);
  for (size_t i = 0; i < claims.size(); ++i) {
    EXPECT_EQ(claims[i]["journal"].boolean, claims[i]["stamp"].text == journaled)
        << claims[i]["stamp"].text;
  }

  // While a run holds the root's lock, nothing is released.
  auto fs = CreateFileSystem();
  const auto lock = TryLockFile(RunLockPath(root.StateDir(), fs->CanonicalPath(root.path())));
  ASSERT_NE(lock, nullptr);
  const RunResult busy = RunVorta(root, {}, {"release", "--stamp", kStuck, "--yes"});
  EXPECT_EQ(busy.exit_code, 75);
  EXPECT_NE(busy.stderr_text.find("is in progress"), std::string::npos) << busy.stderr_text;
  EXPECT_EQ(Queue(root, "a.mdb"), queue);
}

TEST(Release, AStampNoRowCarriesIsAnError) {
  TestRoot root;
  AddStuckCompany(root, "a.mdb");
  const RunResult result = RunVorta(root, {}, {"release", "--stamp", "01012020000000000"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.stderr_text,
            "QOLT Vorta XML: no rows claimed with stamp 01012020000000000 in any company.\n");
}

// Two roots sharing one company database, each with its own state folder (a
// second state folder on the same root stands for the other root: its
// journal and run lock are out of this root's sight). The other's run is
// paused between its claim and its final delete.
TEST(Release, RefusesAClaimALiveRunMayHoldAndThatRunFailsWhenItsRowsWereTaken) {
  TestRoot root;
  root.AddCompany("a.mdb");
  root.SetSetting("a.mdb", kStoreCodeSetting, "001");
  root.SetSetting("a.mdb", KindInfo(ExportKind::kSales).switch_id, "1");
  root.Company("a.mdb",
               "INSERT INTO Tbl_App_Saldos (Id, Total) VALUES (1, 5), (2, 6), (3, 7);"
               "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N'), "
               "(2, 'Tbl_App_Saldos', 'A', 'N'), (3, 'Tbl_App_Saldos', 'A', 'N');");
  const std::string go = root.path() + "/go";
  RunningVorta other = StartVorta(root, {"VORTA_STATE_DIR=" + root.path() + "/other-state",
                                         "VORTA_TEST_CRASH_AT=rows_recorded:1:WAIT=" + go});
  ASSERT_NE(other.process, nullptr);
  std::string stamp;
  for (int tries = 0; stamp.empty() && tries < 2000; ++tries) {
    const Rows queue = Queue(root, "a.mdb");
    if (queue.size() == 3 && queue[0][1].starts_with("EnP")) stamp = queue[0][1].substr(3);
    if (stamp.empty()) {
      ASSERT_FALSE(other.process->WaitFor(std::chrono::milliseconds(10)));
    }
  }
  ASSERT_FALSE(stamp.empty()) << "the other run never claimed";
  const Rows claimed = Queue(root, "a.mdb");

  // "0 s old, no journal" here: refused, and told why and how to force it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"release", "--stamp", stamp},
        std::vector<std::string>{"release", "--stamp", stamp, "--yes"}}) {
    const RunResult refused = RunVorta(root, {}, args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.stderr_text,
                ::testing::HasSubstr("a run of another root sharing this database may still be "
                                     "exporting it"));
    EXPECT_THAT(refused.stderr_text, ::testing::HasSubstr("--force"));
    EXPECT_EQ(Queue(root, "a.mdb"), claimed);
  }
  // Forced, the rows go back to waiting under the running export.
  const RunResult forced = RunVorta(root, {}, {"release", "--stamp", stamp, "--yes", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.stderr_text;
  EXPECT_EQ(Queue(root, "a.mdb"), (Rows{{"1", "N"}, {"2", "N"}, {"3", "N"}}));

  std::ofstream(PathOf(go)).close();
  const RunResult ended = WaitVorta(other);
  EXPECT_EQ(ended.exit_code, 1);
  EXPECT_EQ(ended.stderr_text,
            "QOLT Vorta XML: the sales claim " + stamp +
                ": 3 of its 3 rows were requeued or deleted by someone else while this run "
                "exported them, and may be published twice.\n");
}

}  // namespace
}  // namespace vorta::testing
