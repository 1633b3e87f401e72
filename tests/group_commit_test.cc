// The files of an export made durable in groups: the real binary ended
// abruptly at each step inside a group of five files (the group recorded,
// some renamed, the folder synced, the log transaction half done, logged),
// after which the next run publishes every sale exactly once and logs each
// file of the outbox once; and what each crash leaves for the recovery to
// decide, file by file, as its one log line counts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "data/claim_journal.h"
#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "platform/crash_point.h"
#include "platform/file_system.h"
#include "tests/e2e_util.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

constexpr const char* kGroupCompany = "grupo.mdb";
// Five files of sales without lines (201 in each but the last): one group.
constexpr int kGroupSales = 1000;
constexpr int kSalesPerFile = 201;

void AddGroupStore(TestRoot& root) {
  root.AddCompany(kGroupCompany);
  root.SetSetting(kGroupCompany, KindInfo(ExportKind::kSales).switch_id, "1");
  root.SetSetting(kGroupCompany, kStoreCodeSetting, "001");
  root.Company(kGroupCompany,
               "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(kGroupSales) +
                   ") INSERT INTO Tbl_App_Saldos (Id, Total) SELECT i, i FROM n;"
                   "INSERT INTO tbl_web_acciones SELECT Id, 'Tbl_App_Saldos', 'Alta', 'N' "
                   "FROM Tbl_App_Saldos; COMMIT;");
}

// The names the file lines of the log hold, in log order.
std::vector<std::string> LoggedNames(const TestRoot& root) {
  constexpr std::string_view kHead = " -- Archivo ";
  std::vector<std::string> names;
  for (const std::string& line : root.LogLines()) {
    const size_t at = line.find(kHead);
    if (at == std::string::npos) continue;
    const size_t end = line.rfind("Creado.");
    names.push_back(line.substr(at + kHead.size(), end - at - kHead.size()));
  }
  return names;
}

// After a normal run: every sale in exactly one file, each file of the
// outbox logged once, nothing queued, no journal and no temporary file.
void ExpectEverySaleOnce(const TestRoot& root) {
  std::vector<std::string> logged = LoggedNames(root);
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, root.OutboxFiles());
  std::map<std::string, int> sales;
  for (const std::string& name : root.OutboxFiles()) {
    std::istringstream dump(DumpXml(ReadFile(root.Outbox() + "/" + name)));
    for (std::string line; std::getline(dump, line);) {
      if (line.rfind("   I=", 0) == 0) ++sales[line.substr(5)];
    }
  }
  EXPECT_EQ(sales.size(), static_cast<size_t>(kGroupSales));
  for (const auto& [id, count] : sales) EXPECT_EQ(count, 1) << "sale " << id;
  EXPECT_EQ(root.CompanyRows(kGroupCompany, "SELECT count(*) FROM tbl_web_acciones"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PathOf(root.path()))) {
    EXPECT_NE(entry.path().extension(), ".journal") << entry.path();
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

struct GroupCrash {
  const char* point;
  size_t files_logged;  // by the crashed run
  int published;        // sales the recovery finds in published files
};

void PrintTo(const GroupCrash& crash, std::ostream* out) { *out << crash.point; }

// The order of a group's writes: each file synced, one record, the renames,
// one folder sync, one log transaction (its rows written, then committed).
constexpr GroupCrash kGroupCrashes[] = {
    {"temp_synced:3", 0, 0},  // no file recorded: none was published
    {"group_recorded:1", 0, 0},
    {"file_recorded:1", 0, 0},
    {"renamed:1", 0, kSalesPerFile},
    {"renamed:3", 0, 3 * kSalesPerFile},
    {"file_recorded:5", 0, 4 * kSalesPerFile},
    {"renamed:5", 0, kGroupSales},  // every name there, the folder not synced
    {"folder_synced:1", 0, kGroupSales},
    {"log_row_written:1", 0, kGroupSales},  // the transaction is rolled back
    {"log_row_written:5", 0, kGroupSales},
    {"logged:1", 5, kGroupSales},
};

std::string RecoveryLine(const TestRoot& root) {
  for (const std::string& line : root.LogLines()) {
    if (line.find("recuperada") != std::string::npos) return line;
  }
  return "";
}

class GroupCrashTest : public ::testing::TestWithParam<std::tuple<TestLayer, GroupCrash>> {
 protected:
  void SetUp() override { VORTA_SKIP_UNAVAILABLE(std::get<0>(GetParam())); }
};

std::string GroupCrashName(
    const ::testing::TestParamInfo<std::tuple<TestLayer, GroupCrash>>& info) {
  std::string name =
      std::string(LayerName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).point;
  for (char& c : name) {
    if (c == ':') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Layers, GroupCrashTest,
                         ::testing::Combine(::testing::ValuesIn(kAllTestLayers),
                                            ::testing::ValuesIn(kGroupCrashes)),
                         GroupCrashName);

TEST_P(GroupCrashTest, EachFileOfTheGroupIsDecidedAndTheNextRunPublishesEverySaleOnce) {
  const auto& [layer, crash] = GetParam();
  TestRoot root(layer);
  AddGroupStore(root);
  const RunResult crashed = RunVorta(root, {"VORTA_TEST_CRASH_AT=" + std::string(crash.point)});
  ASSERT_EQ(crashed.exit_code, kCrashExitStatus) << crashed.stderr_text;
  EXPECT_EQ(LoggedNames(root).size(), crash.files_logged);

  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectEverySaleOnce(root);
  EXPECT_NE(RecoveryLine(root).find(
                "): " + std::to_string(crash.published) + " filas ya publicadas eliminadas, " +
                std::to_string(kGroupSales - crash.published) + " filas devueltas a la cola."),
            std::string::npos)
      << RecoveryLine(root);
}

// A whole run: five files, one group, one log row each in file order.
TEST(GroupCommit, AGroupLogsOneRowPerFileInFileOrder) {
  TestRoot root;
  AddGroupStore(root);
  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const std::vector<std::string> logged = LoggedNames(root);
  ASSERT_EQ(logged.size(), 5u);
  for (size_t i = 1; i < logged.size(); ++i) EXPECT_LT(logged[i - 1], logged[i]);
  ExpectEverySaleOnce(root);
}

// A journal of the earlier version (one record per file) left by a crash
// after two renames of five: the next run reads it and decides each file as
// it decides a group's.
TEST(GroupCommit, AJournalOfOneRecordPerFileIsRecovered) {
  TestRoot root;
  AddGroupStore(root);
  ASSERT_EQ(RunVorta(root, {"VORTA_TEST_CRASH_AT=renamed:2"}).exit_code, kCrashExitStatus);
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PathOf(root.StateDir()))) {
    if (entry.path().extension() == ".journal") paths.push_back(entry.path().string());
  }
  ASSERT_EQ(paths.size(), 1u);
  auto files = CreateFileSystem();
  const JournalContents contents = ReadJournal(*files, paths[0]);
  ASSERT_EQ(contents.files.size(), 5u);
  ASSERT_TRUE(contents.claimed.has_value());
  const RowCounts claimed = ReadClaimedRows(*files, *contents.claimed);  // before the file goes
  files->Remove(paths[0]);
  std::string path;
  {
    auto journal = ClaimJournal::Create(*files, root.StateDir(), contents.header);
    ASSERT_NE(journal, nullptr);
    path = journal->path();
    journal->RecordClaimed(claimed);
    for (const JournalFile& file : contents.files) journal->RecordFile(file);
  }
  const std::string text = ReadFile(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << "header, rows, five files";

  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectEverySaleOnce(root);
  EXPECT_NE(RecoveryLine(root).find("): " + std::to_string(2 * kSalesPerFile) +
                                    " filas ya publicadas eliminadas"),
            std::string::npos)
      << RecoveryLine(root);
}

}  // namespace
}  // namespace vorta::testing
