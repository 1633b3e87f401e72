// End-to-end tests of exactly-once publication where identities could
// collide: two databases whose paths end alike, two roots whose paths end
// alike, the names an earlier version gave the state files, one database
// under two names or two companies, and roots sharing one database, data
// center or state folder. Each runs the real binary, as tests/recovery_test.cc
// does, with its shared fixture and helpers (tests/recovery_util.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/run_history.h"
#include "base/utf8.h"
#include "data/claim_journal.h"
#include "data/state_folder.h"
#include "platform/crash_point.h"
#include "platform/file_lock.h"
#include "tests/e2e_util.h"
#include "tests/recovery_util.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

using namespace recovery;  // NOLINT: the shared fixture and helpers of these tests

namespace fs = std::filesystem;

// Sales `first` to `last`, each once.
RowMultiset SalesFromTo(int first, int last) {
  RowMultiset rows;
  for (int id = first; id <= last; ++id) rows[{std::to_string(id), "Alta"}] = 1;
  return rows;
}

// Sets the company list to `companies`, in that order, through the layer.
void ListCompanies(const TestRoot& root, const std::vector<std::string>& companies) {
  root.Publish();
  std::string sql = "DELETE FROM tbl_app_Empresas;";
  for (const std::string& company : companies) {
    sql +=
        "INSERT INTO tbl_app_Empresas (Empresa, BaseDeDatos, Sincronizar, ConfiguracionSeparada) "
        "VALUES ('Empresa', '" +
        company + "', TRUE, FALSE);";
  }
  root.store().Exec(root.PosDefault(), sql);
}

// A folder name of 62 bytes: paths ending in it agree in their last 60.
constexpr std::string_view kLongName =
    "Sucursal_principal_del_centro_comercial_de_la_ciudad_2017_ABCD";

// Two company databases whose paths agree in their last 60 bytes, the
// second's claim crashed after its file was logged: each has claims of its
// own, and the next run recovers the second's and exports both exactly once.
// On the SQLite layers: the others name a database after its file's name.
TEST_P(Recovery, TwoDatabasesWhosePathsEndAlikeKeepTheirClaimsApart) {
  if (GetParam() != TestLayer::kSqlite && GetParam() != TestLayer::kSqliteWal) {
    GTEST_SKIP() << "the layer names a database after its file's name alone";
  }
  TestRoot root(GetParam());
  const std::string norte = "Norte/" + std::string(kLongName) + ".mdb";
  const std::string sur = "Sur/" + std::string(kLongName) + ".mdb";
  AddSalesCompany(root, norte, "001", 1, 5);
  AddSalesCompany(root, sur, "002", 101, 105);
  ASSERT_EQ(RunCrashingAt(root, "logged:2").exit_code, kCrashExitStatus);
  QueueSales(root, norte, 6, 8);
  for (int run = 0; run < 2; ++run) {
    const RunResult next = RunVorta(root);
    ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  }
  RowMultiset sales = SalesFromTo(1, 8);
  sales.merge(SalesFromTo(101, 105));
  ExpectSalesOnce(root, {norte, sur}, sales);
}

// The state folder of two roots whose paths agree in their last 60 bytes,
// the first's run crashed: the second runs beside a run of the first, and
// `status` of the first never reports the second's success.
TEST(StateNames, TwoRootsWhosePathsEndAlikeShareNoLockHistoryOrRunInProgress) {
  TestRoot norte(TestLayer::kSqlite, "Norte/" + std::string(kLongName));
  TestRoot sur(TestLayer::kSqlite, "Sur/" + std::string(kLongName));
  const std::string state = "VORTA_STATE_DIR=" + norte.StateDir();
  AddSalesStore(norte, 5);
  AddSalesStore(sur, 5);
  ASSERT_EQ(RunVorta(norte, {state, "VORTA_TEST_CRASH_AT=logged:1"}).exit_code, kCrashExitStatus);
  {
    // A run of the first root holds its lock, under both its names.
    auto fs = CreateFileSystem();
    const RootFiles files = RootFilesOf(*fs, norte.StateDir(), norte.path());
    const auto held = TryLockFile(files.run_lock);
    const auto held_earlier = TryLockFile(files.legacy_run_lock);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(held_earlier, nullptr);
    const RunResult beside = RunVorta(sur, {state});
    ASSERT_EQ(beside.exit_code, 0) << beside.stderr_text;
    EXPECT_EQ(PublishedRows(sur, "_QOLT_Saldos_", "S"), SalesUpTo(5));
    const RunResult status = RunVorta(sur, {state}, {"status", "--max-age", "60"});
    EXPECT_EQ(status.exit_code, 0) << status.stdout_text;
  }
  const RunResult stale = RunVorta(norte, {state}, {"status", "--max-age", "60"});
  EXPECT_NE(stale.exit_code, 0);
  EXPECT_THAT(stale.stdout_text, ::testing::HasSubstr("no successful run is recorded"));
  const RunResult next = RunVorta(norte, {state});
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectSalesOnce(norte, {kCompany}, SalesUpTo(5));
  EXPECT_EQ(RunVorta(norte, {state}, {"status", "--max-age", "60"}).exit_code, 0);
}

// The journal at `path` written again as an earlier version wrote it: under
// the run lock `run_lock`, in the claims folder `folder`. Returns its path.
std::string RewriteJournal(const std::string& path, const std::string& run_lock,
                           const std::string& folder) {
  auto files = CreateFileSystem();
  const JournalContents contents = ReadJournal(*files, path);
  ClaimHeader header = contents.header;
  header.run_lock = run_lock;
  // The journal is written in a state folder of its own, kept short: beside
  // the long root its claims folder would pass the 260 characters that
  // std::filesystem handles on Windows.
  testing::TempDir aside;
  std::string written;
  {
    auto journal = ClaimJournal::Create(*files, aside.path(), header);
    EXPECT_NE(journal, nullptr);
    if (contents.claimed) journal->RecordClaimed(*contents.claimed);
    for (const JournalFile& file : contents.files) {
      journal->RecordFile(file);
      if (file.logged) journal->RecordLogged(file.number);
    }
    written = journal->path();
  }
  fs::create_directories(PathOf(folder));
  const std::string moved = folder + kSeparator + Utf8FromPath(PathOf(written).filename());
  fs::rename(PathOf(written), PathOf(moved));
  fs::remove(PathOf(path));
  return moved;
}

// The state an earlier version left (it hashed the last 60 bytes of a path
// only) for a root whose path is longer: its run history, the journal of an
// interrupted claim, a temporary file of its run lock's tag, and its run
// lock, which a run of that version may still hold. This version waits for
// that run (and so does `release`), then recovers the claim, removes the
// temporary file and goes on with the history.
TEST(StateNames, AnUpgradeFindsAndRecoversWhatTheEarlierNamesHold) {
  TestRoot root(TestLayer::kSqlite, kLongName);
  ASSERT_EQ(RunVorta(root).exit_code, 0);  // an empty company list: one run in the history
  AddStore(root);
  ASSERT_EQ(RunCrashingAt(root, "logged:3").exit_code, kCrashExitStatus);

  auto files = CreateFileSystem();
  const RootFiles names = RootFilesOf(*files, root.StateDir(), root.path());
  ASSERT_FALSE(names.legacy_run_lock.empty());
  fs::rename(PathOf(names.history), PathOf(names.legacy_history));
  fs::rename(PathOf(names.running), PathOf(names.legacy_running));
  const std::string database = files->CanonicalPath(root.CompanyFile(kCompany));
  const std::string journal = RewriteJournal(SalesJournal(root), names.legacy_run_lock,
                                             LegacyClaimsFolder(root.StateDir(), database));
  const std::string leftover = root.Outbox() + kSeparator + ".vorta-" +
                               TemporaryFileTag(names.legacy_run_lock) + "-1-0-0.tmp";
  std::ofstream(PathOf(leftover)) << "half";
  EXPECT_EQ(RunVorta(root, {}, {"status", "--max-age", "60"}).exit_code, 0)
      << "the earlier history's run";

  {
    // A run of the earlier version holds its lock and says so.
    const auto earlier_run = TryLockFile(names.legacy_run_lock);
    ASSERT_NE(earlier_run, nullptr);
    std::ofstream(PathOf(names.legacy_running)) << "4242\t2017-03-07 09:05:00";
    const RunResult beside = RunVorta(root);
    EXPECT_EQ(beside.exit_code, 75);
    EXPECT_THAT(beside.stderr_text, ::testing::HasSubstr(names.legacy_run_lock));
    const RunResult release =
        RunVorta(root, {}, {"release", "--stamp", "01012017000000000", "--yes"});
    EXPECT_EQ(release.exit_code, 75) << release.stderr_text;
    EXPECT_THAT(release.stderr_text, ::testing::HasSubstr(names.legacy_run_lock));
    EXPECT_TRUE(fs::exists(PathOf(journal)));
  }
  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectExactlyOnce(root, StoreSales(), StoreProducts());
  EXPECT_FALSE(fs::exists(PathOf(journal)));
  EXPECT_FALSE(fs::exists(PathOf(leftover)));
  EXPECT_FALSE(fs::exists(PathOf(names.legacy_running)));
  EXPECT_EQ(ReadRunHistory(*files, names.history).size(), 2u) << "the earlier run, this one";
}

// A database that two companies of the list share, or two databases of one
// store code: a claim of the second crashed after its file was logged; then
// the first exports new sales (files of the same store code and kind, logged
// after the journal's log mark) before the second's claim is recovered.
struct SharedStoreCase {
  const char* name;
  const char* second;  // the second company's database, beside tienda.mdb
  enum Kind { kOwnDatabase, kSameSpelling, kSymbolicLink, kHardLink } kind;
};
constexpr SharedStoreCase kSharedStoreCases[] = {
    {"TwoDatabasesOfOneStoreCode", "otra.mdb", SharedStoreCase::kOwnDatabase},
    {"OneDatabaseListedTwice", "tienda.mdb", SharedStoreCase::kSameSpelling},
    {"OneDatabaseUnderALink", "enlace.mdb", SharedStoreCase::kSymbolicLink},
    {"OneDatabaseUnderAHardLink", "enlace.mdb", SharedStoreCase::kHardLink},
};

void PrintTo(const SharedStoreCase& c, std::ostream* out) { *out << c.name; }

class SharedStore : public ::testing::TestWithParam<std::tuple<TestLayer, SharedStoreCase>> {
 protected:
  void SetUp() override { VORTA_SKIP_UNAVAILABLE(std::get<0>(GetParam())); }
};

// A link is a file of the SQLite layer only: the others load each file
// under its name as a database of its own, and in WAL mode SQLite names the
// log after the path, which two links of one file do not share.
std::vector<std::tuple<TestLayer, SharedStoreCase>> SharedStoreCases() {
  std::vector<std::tuple<TestLayer, SharedStoreCase>> cases;
  for (TestLayer layer : kAllTestLayers) {
    for (const SharedStoreCase& c : kSharedStoreCases) {
      const bool link =
          c.kind == SharedStoreCase::kSymbolicLink || c.kind == SharedStoreCase::kHardLink;
      if (!link || layer == TestLayer::kSqlite) {
        cases.emplace_back(layer, c);
      }
    }
  }
  return cases;
}

// "Sqlite_OneDatabaseUnderAHardLink".
std::string SharedStoreName(
    const ::testing::TestParamInfo<std::tuple<TestLayer, SharedStoreCase>>& info) {
  return std::string(LayerName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Layers, SharedStore, ::testing::ValuesIn(SharedStoreCases()),
                         SharedStoreName);

TEST_P(SharedStore, ACrashInTheSecondCompanyIsRecoveredAfterTheFirstExports) {
  const auto& [layer, c] = GetParam();
#ifdef _WIN32
  if (c.kind == SharedStoreCase::kSymbolicLink || c.kind == SharedStoreCase::kHardLink) {
    GTEST_SKIP() << "links need privileges or NTFS on Windows";
  }
#endif
  TestRoot root(layer);
  const std::string first = kCompany;
  const std::string second = c.second;
  AddSalesCompany(root, first, "001", 1, 5);
  if (c.kind == SharedStoreCase::kOwnDatabase) {
    AddSalesCompany(root, second, "001", 101, 105);
  } else if (c.kind == SharedStoreCase::kSymbolicLink) {
    fs::create_symlink(PathOf(first), PathOf(root.CompanyFile(second)));
  } else if (c.kind == SharedStoreCase::kHardLink) {
    fs::create_hard_link(PathOf(root.CompanyFile(first)), PathOf(root.CompanyFile(second)));
  }
  ListCompanies(root, {second});
  ASSERT_EQ(RunCrashingAt(root, "logged:1").exit_code, kCrashExitStatus);
  ListCompanies(root, {first, second});
  QueueSales(root, first, 6, 8);
  for (int run = 0; run < 2; ++run) {
    const RunResult next = RunVorta(root);
    ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
    if (run == 0) QueueSales(root, second, 201, 203);
  }
  RowMultiset sales = SalesFromTo(1, 8);
  sales.merge(SalesFromTo(201, 203));
  if (c.kind == SharedStoreCase::kOwnDatabase) sales.merge(SalesFromTo(101, 105));
  ExpectSalesOnce(root, {first, second}, sales);
}

// Two roots whose company lists name one database (the second's a link to
// the first's), the runs of both given the first's state folder (`state`),
// with sales 1 to `sales` queued. Links need privileges on Windows.
struct RootsOfOneDatabase {
  explicit RootsOfOneDatabase(int sales) {
    AddSalesStore(first, sales);
    second.AddCompany(kCompany, false);
    fs::create_symlink(first.CompanyFile(kCompany), second.CompanyFile(kCompany));
  }
  // The sales of the files of both outboxes.
  RowMultiset Published() const {
    RowMultiset published = PublishedRows(first, "_QOLT_Saldos_", "S");
    for (const auto& [row, count] : PublishedRows(second, "_QOLT_Saldos_", "S")) {
      published[row] += count;
    }
    return published;
  }

  TestRoot first;
  TestRoot second;
  const std::string state = "VORTA_STATE_DIR=" + first.StateDir();
};

// Two roots whose company lists name one database and which log to one
// data center: the second's claim crashed after its file was logged, and
// while the second's next run holds its lock (before it reaches the
// company) the first exports new sales of the same store code, logged after
// the journal's log mark. The second then recovers its claim.
TEST(SharedStoreRoots, TwoRootsOfOneDatabaseAndDataCenterNeverTakeTheOthersFilesForLost) {
#ifdef _WIN32
  GTEST_SKIP() << "links need privileges on Windows";
#else
  RootsOfOneDatabase roots(5);
  const TestRoot& first = roots.first;
  const TestRoot& second = roots.second;
  const std::string& state = roots.state;
  fs::remove(second.DataCenter());
  fs::create_symlink(first.DataCenter(), second.DataCenter());
  ASSERT_EQ(RunVorta(second, {state, "VORTA_TEST_CRASH_AT=logged:1"}).exit_code, kCrashExitStatus);
  QueueSales(first, kCompany, 6, 8);
  {
    auto files = CreateFileSystem();
    const auto next_run =
        TryLockFile(RootFilesOf(*files, first.StateDir(), second.path()).run_lock);
    ASSERT_NE(next_run, nullptr);
    const RunResult beside = RunVorta(first, {state});
    ASSERT_EQ(beside.exit_code, 0) << beside.stderr_text;
  }
  const RunResult next = RunVorta(second, {state});
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;

  EXPECT_EQ(roots.Published(), SalesUpTo(8));
  EXPECT_EQ(QueuedRows(first, "Tbl_App_Saldos").size(), 0u);
  std::vector<std::string> files = first.OutboxFiles();
  for (const std::string& name : second.OutboxFiles()) files.push_back(name);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(FileLines(first), files);
  EXPECT_EQ(Journals(first), 0u);
#endif
}

// Two roots whose company lists name one database, each logging to its own
// data center, sharing the state folder, at a repeated hour with the marks
// of the names removed: the second's claim is ended after recording its
// file, whose name and log Desc are those of a file the first published
// before. The first, recovering the second's claim, finds that older row in
// its own log: no proof, as the file's temporary file is still there.
TEST(SharedStoreRoots, AnotherRootsLogRowIsNoProofWhileTheTemporaryFileRemains) {
#ifdef _WIN32
  GTEST_SKIP() << "links need privileges on Windows";
#else
  RootsOfOneDatabase roots(5);
  const TestRoot& first = roots.first;
  const std::string& state = roots.state;
  ASSERT_EQ(RunVorta(first, {state, kRepeatedHour}).exit_code, 0);
  RemoveNameMarks(first.StateDir());
  QueueSales(first, kCompany, 6, 8);
  ASSERT_EQ(RunVorta(roots.second, {state, kRepeatedHour, "VORTA_TEST_CRASH_AT=file_recorded:1"})
                .exit_code,
            kCrashExitStatus);
  const RunResult next = RunVorta(first, {state, kRepeatedHour});
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;

  EXPECT_EQ(PublishedRows(first, "_QOLT_Saldos_", "S"), SalesUpTo(8));
  EXPECT_TRUE(roots.second.OutboxFiles().empty());
  EXPECT_TRUE(QueuedRows(first, "Tbl_App_Saldos").empty());
  EXPECT_EQ(Journals(first), 0u);
#endif
}

#ifndef _WIN32
// Waits until `run` reaches its pause at WAIT=`go`; fails the test when it
// ends first.
void AwaitPause(RunningVorta& run, const std::string& go) {
  for (int tries = 0; !fs::exists(PathOf(go + ".reached")); ++tries) {
    ASSERT_LT(tries, 2000) << "never paused";
    ASSERT_FALSE(run.process->WaitFor(std::chrono::milliseconds(10))) << ReadFile(run.stderr_path);
  }
}
#endif

// Two roots whose company lists name one database, sharing the state folder:
// the first reads the second's journal while the second's run still writes
// it (after its first file's record), and waits; the second then publishes
// both its files and is ended before it deletes its rows. The first, taking
// the second's lock, recovers the journal as its run left it: every sale once.
TEST(SharedStoreRoots, AnotherRootsJournalIsReadAgainOnceItsLockIsTaken) {
#ifdef _WIN32
  GTEST_SKIP() << "links need privileges on Windows";
#else
  RootsOfOneDatabase roots(300);  // two files: sales 1 to 201, 202 to 300
  const TestRoot& first = roots.first;
  const std::string& state = roots.state;
  const std::string go_second = first.path() + "/go-second";
  const std::string go_first = first.path() + "/go-first";
  RunningVorta writing = StartVorta(
      roots.second, {state, "VORTA_TEST_CRASH_AT=file_recorded:1:WAIT=" + go_second + ",logged:2"});
  ASSERT_NE(writing.process, nullptr);
  AwaitPause(writing, go_second);
  RunningVorta recovering =
      StartVorta(first, {state, "VORTA_TEST_CRASH_AT=journals_read:1:WAIT=" + go_first});
  ASSERT_NE(recovering.process, nullptr);
  AwaitPause(recovering, go_first);
  std::ofstream(PathOf(go_second)).close();
  EXPECT_EQ(WaitVorta(writing).exit_code, kCrashExitStatus);
  std::ofstream(PathOf(go_first)).close();
  const RunResult recovered = WaitVorta(recovering);
  ASSERT_EQ(recovered.exit_code, 0) << recovered.stderr_text;

  EXPECT_EQ(roots.Published(), SalesUpTo(300));
  EXPECT_TRUE(QueuedRows(first, "Tbl_App_Saldos").empty());
  EXPECT_EQ(Journals(first), 0u);
#endif
}

}  // namespace
}  // namespace vorta::testing
