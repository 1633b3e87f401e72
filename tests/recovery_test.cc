// End-to-end tests of exactly-once publication: the real binary ended
// abruptly after each durable step of an export (and of a recovery), killed
// at random moments while rows are being queued, two runs started together,
// two claims released by one barrier, preconditions failing, and torn or
// damaged journals. After the next normal run, every queued row is in exactly
// one published file, no row is claimed, no temporary file or journal is
// left, and the log names exactly the files of the outbox.
// Each test runs through every database layer (tests/test_layers.h), each
// crash point as a test of its own so that they run side by side; the tests
// of the outbox folder alone, and of a SQLite file's mode, run on SQLite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/run_history.h"
#include "base/utf8.h"
#include "data/claim_journal.h"
#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "data/queue.h"
#include "data/state_folder.h"
#include "db/connection_text.h"
#include "db/db.h"
#include "platform/crash_point.h"
#include "platform/file_lock.h"
#include "tests/e2e_util.h"
#include "tests/recovery_util.h"
#include "tests/schema.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

using namespace recovery;  // NOLINT: the shared fixture and helpers of these tests

namespace fs = std::filesystem;

// The longest store code accepted: the stock file's log line, with the
// longest time prefix of the pinned regional settings ("dd/Mmm/yyyy HH:MM"),
// still holds its whole name.
constexpr size_t kLongestStoreCode =
    255 - 17 - std::string_view(" -- Archivo _QOLT_Existencias_").size() - 21;

INSTANTIATE_TEST_SUITE_P(Layers, Recovery, ::testing::ValuesIn(kAllTestLayers), LayerParamName());

TEST_P(Recovery, AWholeRunPublishesTheStoreInSeveralFilesPerKind) {
  TestRoot root(GetParam());
  AddStore(root);
  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  ExpectExactlyOnce(root, StoreSales(), StoreProducts());
  size_t sales = 0, products = 0, stock = 0;
  for (const std::string& name : root.OutboxFiles()) {
    sales += name.find("_Saldos_") != std::string::npos;
    products += name.find("_Productos_") != std::string::npos;
    stock += name.find("_Existencias_") != std::string::npos;
  }
  EXPECT_GE(sales, 3u);
  EXPECT_GE(products, 3u);
  EXPECT_GE(stock, 3u);
}

// One crash point: the run (after a run that crashed at `first`, when
// given) ends abruptly at pass `nth` of `step`, or, when `crashes` is false,
// passes the step fewer times and ends normally.
struct CrashCase {
  TestLayer layer;
  const char* first;  // nullptr: the crash is in the store's first run
  const char* step;
  int nth;
  bool crashes;
};

void PrintTo(const CrashCase& c, std::ostream* out) {
  *out << LayerName(c.layer) << " " << (c.first ? c.first : "") << " " << c.step << ":" << c.nth;
}

// "Sqlite_renamed_3", "AccessOdbc_logged_4_then_settled_1".
std::string CrashCaseName(const ::testing::TestParamInfo<CrashCase>& info) {
  std::string name(LayerName(info.param.layer));
  if (info.param.first) name += "_" + std::string(info.param.first) + "_then";
  name += "_" + std::string(info.param.step) + "_" + std::to_string(info.param.nth);
  for (char& c : name) {
    if (c == ':') c = '_';
  }
  return name;
}

// The durable steps of a run, in order, and how often a run of the store
// passes each (once per claimed kind, or once per file).
struct RunStep {
  const char* name;
  int passes;
};
constexpr RunStep kRunSteps[] = {
    {"journal_header_synced", 3},
    {"journal_created", 2},
    {"claimed", 2},
    {"rows_recorded", 2},
    {"temp_synced", 11},
    {"file_recorded", 11},
    {"renamed", 11},
    {"folder_synced", 11},
    {"logged", 11},
    {"deleted", 2},
    {"journal_removed", 2},
};

// On SQLite, every pass of every step crashed, and one pass past the last
// of each, which the run never reaches: the table above is the whole of the
// run. The files and the journal are the same on every layer; what the
// layer changes is how the claim, the log rows and the deletes are written
// and undone, so the other layers crash the first and the last pass of each
// step.
std::vector<CrashCase> RunCrashCases() {
  std::vector<CrashCase> cases;
  for (TestLayer layer : kAllTestLayers) {
    const bool every_pass = layer == TestLayer::kSqlite;
    for (const RunStep& step : kRunSteps) {
      for (int nth = 1; nth <= step.passes + 1; ++nth) {
        if (!every_pass && nth != 1 && nth != step.passes) continue;
        cases.push_back({layer, nullptr, step.name, nth, nth <= step.passes});
      }
    }
  }
  return cases;
}

// The recovery's own durable steps, each crashed at its first three passes
// (those a recovery reaches) after runs that ended at a few telling points.
constexpr const char* kRecoverySteps[] = {"file_settled",   "file_logged", "settled",
                                          "temp_synced",    "deleted",     "recovery_logged",
                                          "journal_removed"};
struct FirstCrash {
  const char* point;
  int crashes[std::size(kRecoverySteps)];  // passes of each recovery step crashed, at most 3
};
constexpr FirstCrash kFirstCrashes[] = {
    {"file_recorded:2", {3, 1, 1, 3, 3, 1, 3}},
    {"folder_synced:3", {3, 3, 1, 3, 1, 1, 2}},
    {"logged:4", {3, 3, 1, 3, 1, 1, 2}},
    {"renamed:8", {3, 3, 1, 3, 0, 1, 1}},
};

// On SQLite, each crashing pass, and the pass after the last one below
// three, which the runs after the first crash never reach; on the other
// layers, the first pass of each step that a recovery reaches.
std::vector<CrashCase> RecoveryCrashCases() {
  std::vector<CrashCase> cases;
  for (TestLayer layer : kAllTestLayers) {
    for (const FirstCrash& first : kFirstCrashes) {
      for (size_t i = 0; i < std::size(kRecoverySteps); ++i) {
        const int crashes = first.crashes[i];
        const int last =
            layer == TestLayer::kSqlite ? std::min(crashes + 1, 3) : std::min(crashes, 1);
        for (int nth = 1; nth <= last; ++nth) {
          cases.push_back({layer, first.point, kRecoverySteps[i], nth, nth <= crashes});
        }
      }
    }
  }
  return cases;
}

class CrashedRun : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override { VORTA_SKIP_UNAVAILABLE(GetParam().layer); }
};

INSTANTIATE_TEST_SUITE_P(Run, CrashedRun, ::testing::ValuesIn(RunCrashCases()), CrashCaseName);
INSTANTIATE_TEST_SUITE_P(Recovery, CrashedRun, ::testing::ValuesIn(RecoveryCrashCases()),
                         CrashCaseName);

TEST_P(CrashedRun, TheNextRunPublishesEveryRowExactlyOnce) {
  const CrashCase& c = GetParam();
  TestRoot root(c.layer);
  AddStore(root);
  if (c.first) {
    ASSERT_EQ(RunCrashingAt(root, c.first).exit_code, kCrashExitStatus);
  }
  const RunResult crashed = RunCrashingAt(root, std::string(c.step) + ":" + std::to_string(c.nth));
  if (!c.crashes) {
    ASSERT_EQ(crashed.exit_code, 0) << "the step is passed more often: " << crashed.stderr_text;
    ExpectExactlyOnce(root, StoreSales(), StoreProducts());
    return;
  }
  ASSERT_EQ(crashed.exit_code, kCrashExitStatus) << crashed.stderr_text;
  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectExactlyOnce(root, StoreSales(), StoreProducts());
}

TEST_P(Recovery, TheRecoveryLogsOneLineAndLeavesClaimsWithoutAJournalAlone) {
  TestRoot root(GetParam());
  AddStore(root);
  // Another program's claim: no journal describes it.
  root.Company(kCompany,
               "INSERT INTO tbl_web_acciones VALUES (3, 'Tbl_App_Saldos', 'X', "
               "'EnP01012016000000000')");
  ASSERT_EQ(RunCrashingAt(root, "renamed:2").exit_code, kCrashExitStatus);
  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  std::vector<std::string> recovered;
  for (const std::string& line : root.LogLines()) {
    if (line.find("recuperada") != std::string::npos) recovered.push_back(MaskTime(line));
  }
  ASSERT_EQ(recovered.size(), 1u);
  // std::regex: GoogleTest's own regular expressions on Windows lack "{17}".
  EXPECT_TRUE(std::regex_match(recovered[0],
                               std::regex(R"(<time> -- Exportación interrumpida recuperada )"
                                          R"(\(Tbl_App_Saldos, EnP\d{17}\): 5 filas ya publicadas )"
                                          R"(eliminadas, 2 filas devueltas a la cola, 2 filas )"
                                          R"(publicadas ahora\.)")))
      << recovered[0];
  EXPECT_EQ(root.CompanyRows(kCompany,
                             "SELECT Status FROM tbl_web_acciones WHERE Tabla = 'Tbl_App_Saldos'"),
            (Rows{{"EnP01012016000000000"}}));
}

// The point of sale: queues a new sale every few milliseconds, as a cashier
// would, through its own connection of the root's layer, until it is
// destroyed. REQUIRES: the root is published.
class PointOfSale {
 public:
  PointOfSale(const TestRoot& root, int next_id)
      : database_(root.store().CreateDatabase(10)),
        connection_(
            database_->CreateConnection(CompanyConnectionText(root.CompanyFile(kCompany), ""))),
        next_id_(next_id) {
    thread_ = std::thread([this] { Sell(); });
  }
  ~PointOfSale() { Close(); }
  void Close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The last sale queued.
  int last_id() const { return next_id_ - 1; }

 private:
  void Sell() {
    while (!stop_) {
      const int64_t id = next_id_;
      try {
        WriteTransaction write(*connection_);
        connection_->Execute("INSERT INTO Tbl_App_Saldos (Id, Total) VALUES (:id, 1)",
                             {{"id", id}});
        connection_->Execute(
            "INSERT INTO tbl_web_acciones (Id, Tabla, Accion, Status) "
            "VALUES (:id, 'Tbl_App_Saldos', 'Alta', 'N')",
            {{"id", id}});
        write.Commit();
        ++next_id_;
      } catch (const std::exception&) {
        // The run held the database longer than the wait: the sale is tried again.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    connection_->Close();
  }

  std::unique_ptr<Database> database_;
  std::unique_ptr<Connection> connection_;
  std::atomic<int> next_id_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The sales queued before the point of sale starts: the first runs' work.
constexpr int kKillStoreSales = 500;

// Killed with SIGKILL at random moments (a power cut, a forced shutdown) while
// the point of sale keeps queueing sales; then run normally. Reports runs,
// rows, lost, duplicated and stuck.
TEST_P(Recovery, KilledAtRandomMomentsWhileSalesAreQueuedNoSaleIsLostDuplicatedOrStuck) {
  TestRoot root(GetParam());
  AddSalesStore(root, kKillStoreSales);
  std::mt19937 random(20170307);  // fixed: the same moments every time
  std::uniform_real_distribution<double> moment(0.0, 1.5);
  root.Publish();
  PointOfSale pos(root, kKillStoreSales + 1);
  int runs = 0;
  int killed = 0;
  // How long a whole run takes: a kill falls anywhere in the next one, or
  // just after it. A run that ends first gives its own length, not the
  // moment the kill was due, so the window follows the runs closely enough
  // for most of them to be killed, on a loaded machine too.
  std::chrono::milliseconds run_time(300);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (runs < 40 && std::chrono::steady_clock::now() < deadline) {
    const auto start = std::chrono::steady_clock::now();
    RunningVorta run = StartVorta(root);
    ASSERT_NE(run.process, nullptr);
    if (!run.process->WaitFor(
            std::chrono::duration_cast<std::chrono::milliseconds>(run_time * moment(random)))) {
      run.process->Kill();
    }
    const RunResult result = WaitVorta(run);
    ++runs;
    if (result.exit_code == kKilledStatus) {
      ++killed;
      run_time = run_time * 5 / 4;  // the window grows until runs can end again
    } else {
      EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
      run_time = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    }
  }
  pos.Close();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(RunVorta(root).exit_code, 0);

  const int rows = pos.last_id();
  const RowMultiset published = PublishedRows(root, "_QOLT_Saldos_", "S");
  int lost = 0, duplicated = 0;
  for (const auto& [row, count] : SalesUpTo(rows)) {
    const auto it = published.find(row);
    const int times = it == published.end() ? 0 : it->second;
    lost += times == 0;
    duplicated += std::max(0, times - 1);
  }
  const Rows left = root.CompanyRows(kCompany, "SELECT count(*) FROM tbl_web_acciones");
  const int stuck = left.size() == 1 ? std::stoi(left[0][0]) : -1;
  std::cout << "random kills: runs " << runs << " (killed " << killed << "), rows " << rows
            << ", lost " << lost << ", duplicated " << duplicated << ", stuck " << stuck << "\n";
  RecordProperty("runs", runs);
  RecordProperty("killed", killed);
  RecordProperty("rows", rows);
  EXPECT_GE(killed, runs / 4);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(duplicated, 0);
  EXPECT_EQ(stuck, 0);
  EXPECT_EQ(published, SalesUpTo(rows));
  EXPECT_EQ(FileLines(root), root.OutboxFiles());
  EXPECT_EQ(Journals(root), 0u);
}

TEST_P(Recovery, OfTwoRunsStartedTogetherOneExportsAndTheOtherExitsWith75) {
  TestRoot root(GetParam());
  AddSalesStore(root, 3000);
  // Started together, the two runs overlap unless one has ended before the
  // other starts (a loaded machine, a slow process start under Wine): then
  // both end with 0, the second finding nothing queued. Either way every row
  // is published once per pair; at least one pair must have overlapped.
  int overlapped = 0;
  for (int pair = 0; pair < 3; ++pair) {
    SCOPED_TRACE(pair);
    if (pair > 0) {
      root.store().Exec(root.CompanyFile(kCompany),
                        "INSERT INTO tbl_web_acciones (Id, Tabla, Accion, Status) SELECT Id, "
                        "'Tbl_App_Saldos', 'Alta', 'N' FROM Tbl_App_Saldos");
    }
    RunningVorta first = StartVorta(root);
    RunningVorta second = StartVorta(root);
    RunResult results[] = {WaitVorta(first), WaitVorta(second)};
    std::sort(std::begin(results), std::end(results),
              [](const RunResult& a, const RunResult& b) { return a.exit_code < b.exit_code; });
    EXPECT_EQ(results[0].exit_code, 0) << results[0].stderr_text;
    if (results[1].exit_code == 0) continue;
    ++overlapped;
    EXPECT_EQ(results[1].exit_code, 75) << results[1].stderr_text;
    EXPECT_THAT(results[1].stderr_text, ::testing::HasSubstr("another run on"));
  }
  EXPECT_GE(overlapped, 1) << "no pair of runs overlapped";
  RowMultiset sales = SalesUpTo(3000);
  for (auto& [row, count] : sales) count = 3;
  EXPECT_EQ(PublishedRows(root, "_QOLT_Saldos_", "S"), sales);
  EXPECT_EQ(FileLines(root), root.OutboxFiles());
}

// Waits for `go`, then claims the waiting sales as an export does, through
// its own connection of the root's layer (the clock pinned, so both
// claimants try the same stamp first); returns the Ids it claimed, or the
// error's text.
std::vector<std::string> ClaimAfterBarrier(const TestRoot& root,
                                           const std::shared_future<void>& go) {
  std::vector<std::string> ids;
  try {
    auto database = root.store().CreateDatabase();
    auto connection =
        database->CreateConnection(CompanyConnectionText(root.CompanyFile(kCompany), ""));
    PinnedClock clock;
    FormatSettings format;
    DateTimePattern stamp_pattern(kStampPattern, format);
    PendingQueue queue(*connection, clock, stamp_pattern);
    {
      // Connected one at a time, before the barrier: the PostgreSQL driver's
      // connect is not safe from two threads of one process at once (the
      // program connects from one thread), and the claims are what race.
      static std::mutex connecting;
      std::lock_guard<std::mutex> one_at_a_time(connecting);
      connection->Open();
    }
    go.wait();
    std::string stamp;
    do {
      stamp = queue.NextStamp();
    } while (!queue.Claim(ExportKind::kSales, stamp));
    for (const auto& [key, count] : queue.ClaimedRows(ExportKind::kSales, stamp)) {
      for (int64_t i = 0; i < count; ++i) ids.push_back(std::to_string(*key.id));
    }
  } catch (const std::exception& e) {
    ids.assign(1, std::string("error: ") + e.what());
  }
  return ids;
}

// Two connections, as two processes would hold them: the databases' locks
// work the same between connections of one process. Not on the ODBC drivers
// over SQLite files: they begin a transaction at its first statement, in
// the snapshot of a read, so a claim that reads before the other writes
// cannot write after it and fails at the lock timeout instead (a failure,
// never a shared row).
TEST_P(Recovery, TwoClaimsReleasedTogetherNeverShareARow) {
  if (GetParam() == TestLayer::kSqliteOdbc || GetParam() == TestLayer::kAccessOdbc) {
    GTEST_SKIP() << "the driver's transactions start in a read's snapshot";
  }
  TestRoot root(GetParam());
  AddSalesStore(root, 0);
  root.Publish();
  const std::string company = root.CompanyFile(kCompany);
  int next_id = 1;
  int shared = 0;
  for (int pair = 0; pair < 40; ++pair) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < 20; ++i, ++next_id) {
      sql += "INSERT INTO tbl_web_acciones (Id, Tabla, Accion, Status) VALUES (" +
             std::to_string(next_id) + ", 'Tbl_App_Saldos', 'Alta', 'N');";
    }
    root.store().Exec(company, sql + "COMMIT;");
    std::promise<void> release;
    const std::shared_future<void> go = release.get_future().share();
    std::future<std::vector<std::string>> claims[] = {
        std::async(std::launch::async, ClaimAfterBarrier, std::cref(root), go),
        std::async(std::launch::async, ClaimAfterBarrier, std::cref(root), go)};
    release.set_value();  // both released at once
    std::map<std::string, int> claimed;
    for (auto& claim : claims) {
      for (const std::string& id : claim.get()) {
        ASSERT_FALSE(id.starts_with("error: ")) << pair << " " << id;
        ++claimed[id];
      }
    }
    EXPECT_EQ(claimed.size(), 20u) << pair;
    for (const auto& [id, times] : claimed) shared += times > 1;
    root.store().Exec(company, "DELETE FROM tbl_web_acciones");
  }
  EXPECT_EQ(shared, 0);
}

TEST_P(Recovery, ATornLastJournalRecordIsRecoveredFromAsIfNeverWritten) {
  TestRoot root(GetParam());
  AddStore(root);
  ASSERT_EQ(RunCrashingAt(root, "file_recorded:2").exit_code, kCrashExitStatus);
  // The power went while a record was appended.
  std::ofstream(SalesJournal(root), std::ios::app | std::ios::binary) << "F 2 =/out/.vorta-";
  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectExactlyOnce(root, StoreSales(), StoreProducts());
}

TEST_P(Recovery, AJournalDamagedBeforeItsLastRecordStopsTheRunNamingItAndTouchesNothing) {
  TestRoot root(GetParam());
  AddStore(root);
  ASSERT_EQ(RunCrashingAt(root, "file_recorded:2").exit_code, kCrashExitStatus);
  const std::string journal = SalesJournal(root);
  std::string text = ReadFile(journal);
  text[text.find('\n') + 4] ^= 0x20;  // in the record of the claimed rows
  std::ofstream(journal, std::ios::binary) << text;
  const RowMultiset claimed = QueuedRows(root, "Tbl_App_Saldos");
  const auto files = root.OutboxFiles();

  const RunResult next = RunVorta(root);
  EXPECT_EQ(next.exit_code, 1);
  EXPECT_EQ(next.stderr_text, "QOLT Vorta XML: claim journal " + journal +
                                  ": record 2 is damaged; nothing was deleted or requeued on "
                                  "its account.\n");
  EXPECT_EQ(QueuedRows(root, "Tbl_App_Saldos"), claimed);
  EXPECT_EQ(root.OutboxFiles(), files);
  EXPECT_TRUE(fs::exists(journal));
}

// A journal cut (at half or three quarters of its length, or at the start of
// its last record) or with one byte changed in its last record, after three
// files were published and logged: the log holds a file of the claim that
// the journal no longer records, so the run stops naming the journal,
// deleting and requeuing nothing, and leaving the journal as it found it;
// `check` says so too.
struct Spoiling {
  const char* name;
  std::string (*spoil)(const std::string& text);
};
constexpr Spoiling kSpoilings[] = {
    {"CutAtHalf", [](const std::string& text) { return text.substr(0, text.size() / 2); }},
    {"CutAtThreeQuarters",
     [](const std::string& text) { return text.substr(0, text.size() * 3 / 4); }},
    {"CutAtARecordBoundary",
     [](const std::string& text) { return text.substr(0, text.rfind('\n', text.size() - 2) + 1); }},
    {"OneByteChangedInTheLastRecord",
     [](const std::string& text) {
       std::string changed = text;
       changed[text.rfind('\n', text.size() - 2) + 5] ^= 0x01;
       return changed;
     }},
};

class SpoiltJournal : public ::testing::TestWithParam<std::tuple<TestLayer, size_t>> {
 protected:
  void SetUp() override { VORTA_SKIP_UNAVAILABLE(std::get<0>(GetParam())); }
};

// "Sqlite_CutAtHalf".
std::string SpoiltJournalName(const ::testing::TestParamInfo<std::tuple<TestLayer, size_t>>& info) {
  return std::string(LayerName(std::get<0>(info.param))) + "_" +
         kSpoilings[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Layers, SpoiltJournal,
                         ::testing::Combine(::testing::ValuesIn(kAllTestLayers),
                                            ::testing::Range(size_t{0}, std::size(kSpoilings))),
                         SpoiltJournalName);

TEST_P(SpoiltJournal, StopsTheRunInsteadOfPublishingASaleTwice) {
  const auto [layer, spoiling] = GetParam();
  TestRoot root(layer);
  AddStore(root);
  ASSERT_EQ(RunCrashingAt(root, "logged:3").exit_code, kCrashExitStatus);
  const std::string journal = SalesJournal(root);
  const std::string spoilt = kSpoilings[spoiling].spoil(ReadFile(journal));
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << spoilt;
  const RowMultiset claimed = QueuedRows(root, "Tbl_App_Saldos");
  const auto files = root.OutboxFiles();
  const auto log = root.LogLines();

  for (int run = 0; run < 2; ++run) {
    const RunResult next = RunVorta(root);
    EXPECT_EQ(next.exit_code, 1);
    // std::regex: GoogleTest's own regular expressions on Windows lack "[...]".
    EXPECT_TRUE(std::regex_match(
        next.stderr_text, std::regex("QOLT Vorta XML: claim journal .*: it does not record "
                                     "001_QOLT_Saldos_[0-9]{17}\\.xml, a file of its claim "
                                     ".*nothing was deleted or requeued on its account\\.\n")))
        << next.stderr_text;
    EXPECT_NE(next.stderr_text.find(journal), std::string::npos);
    EXPECT_EQ(QueuedRows(root, "Tbl_App_Saldos"), claimed);
    EXPECT_EQ(root.OutboxFiles(), files);
    EXPECT_EQ(root.LogLines(), log);
    EXPECT_EQ(ReadFile(journal), spoilt) << "the evidence is kept";
  }
  const RunResult check = RunVorta(root, {}, {"check"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.stdout_text.find("journal " + journal + ": claim journal " + journal +
                                   ": it does not record"),
            std::string::npos)
      << check.stdout_text;
}

// A temporary file removed by another program while the run writes it: the
// rename fails, the run records the file as not published and ends with one
// line; the next run exports its rows, so every sale is in exactly one file.
TEST(OutboxRecovery, ATemporaryFileRemovedMidExportIsNeverTakenForPublished) {
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 5) << "no temporary file was caught";
    TestRoot root;
    AddStore(root);
    std::atomic<bool> done{false};
    std::atomic<int> removed{0};
    std::thread remover([&] {
      while (!done) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(root.Outbox(), error)) {
          const std::string name = entry.path().filename().string();
          if (name.ends_with(".tmp") && fs::remove(entry.path(), error)) ++removed;
        }
      }
    });
    const RunResult disturbed = RunVorta(root);
    done = true;
    remover.join();
    if (removed == 0) continue;
    if (disturbed.exit_code != 0) {
      EXPECT_EQ(disturbed.exit_code, 1);
      EXPECT_EQ(std::count(disturbed.stderr_text.begin(), disturbed.stderr_text.end(), '\n'), 1)
          << disturbed.stderr_text;
    }
    const RunResult next = RunVorta(root);
    ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
    ExpectExactlyOnce(root, StoreSales(), StoreProducts());
    return;
  }
}

// Two roots whose outboxes are one folder (a link): the start-up cleanup of
// one never removes the other's temporary files while it writes them.
TEST(OutboxRecovery, TwoRootsSharingAnOutboxNeverRemoveEachOthersTemporaryFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "folder links need privileges on Windows";
#else
  int other_runs = 0;
  for (int pass = 0; pass < 3; ++pass) {
    TestRoot other;  // no company: each of its runs only starts and cleans up
    TestRoot root;
    AddStore(root);
    fs::remove_all(other.Outbox());
    fs::create_directory_symlink(root.Outbox(), other.Outbox());
    RunningVorta running = StartVorta(root);
    std::future<RunResult> exporting =
        std::async(std::launch::async, [&] { return WaitVorta(running); });
    while (exporting.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      ASSERT_EQ(RunVorta(other).exit_code, 0);
      ++other_runs;
    }
    const RunResult result = exporting.get();
    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    ExpectExactlyOnce(root, StoreSales(), StoreProducts());
  }
  EXPECT_GT(other_runs, 0);
  std::cout << "runs of the other root beside the exports: " << other_runs << "\n";
#endif
}

// Without the outbox every temporary file would look renamed, and its rows
// published: the recovery refuses to settle anything until it is back.
TEST_P(Recovery, AnOutboxMissingAtRecoveryIsAnErrorAndNothingIsSettledOnAGuess) {
  TestRoot root(GetParam());
  AddStore(root);
  ASSERT_EQ(RunCrashingAt(root, "file_recorded:1").exit_code, kCrashExitStatus);
  const RowMultiset claimed = QueuedRows(root, "Tbl_App_Saldos");
  const std::string away = root.Outbox() + ".away";
  fs::rename(root.Outbox(), away);

  const RunResult unmounted = RunVorta(root);
  EXPECT_EQ(unmounted.exit_code, 1);
  EXPECT_THAT(unmounted.stderr_text, ::testing::HasSubstr("claim journal " + SalesJournal(root)));
  EXPECT_THAT(unmounted.stderr_text, ::testing::HasSubstr("outbox folder " + root.Outbox()));
  EXPECT_EQ(QueuedRows(root, "Tbl_App_Saldos"), claimed);

  fs::rename(away, root.Outbox());
  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectExactlyOnce(root, StoreSales(), StoreProducts());
}

// What an export needs is checked before it claims: a failure claims nothing.
TEST_P(Recovery, APreconditionFailingEndsTheRunWithNothingClaimed) {
  struct Case {
    const char* what;
    std::function<void(TestRoot&)> spoil;
    std::string message;
    bool locks_a_file = false;
  };
  sqlite3* locker = nullptr;
  const Case cases[] = {
      {"outbox missing", [](TestRoot& r) { fs::remove_all(r.Outbox()); }, "Bandeja_De_Salida"},
      {"outbox is a file",
       [](TestRoot& r) {
         fs::remove_all(r.Outbox());
         std::ofstream(r.Outbox()) << "x";
       },
       kSystemTexts.not_a_folder},
      {"data-center database missing", [](TestRoot& r) { fs::remove(r.DataCenter()); },
       "QOLT_Nodaris.mdb"},
      {"data-center database locked",
       [&](TestRoot& r) {
         sqlite3_open(r.DataCenter().c_str(), &locker);
         sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
       },
       "locked", true},
      // Its only table gone, the data-center database lists none to the
      // Access and PostgreSQL drivers (the SQLite driver lists SQLite's own).
      {"log table missing", [](TestRoot& r) { ExecSql(r.DataCenter(), "DROP TABLE tbl_app_log"); },
       GetParam() == TestLayer::kAccessOdbc || GetParam() == TestLayer::kPostgresOdbc
           ? "it lists no tables"
           : "tbl_app_log"},
      {"store code too long for a file name",
       [](TestRoot& r) { r.SetSetting(kCompany, kStoreCodeSetting, std::string(240, '7')); },
       "cannot start a file name"},
      // A log line cut inside the name would be the same for the files of a
      // few seconds, and prove one file's rename by another's row.
      {"store code too long for its files' log lines",
       [](TestRoot& r) {
         r.SetSetting(kCompany, kStoreCodeSetting, std::string(kLongestStoreCode + 1, '7'));
       },
       "188 characters, too long for the log (a line holds 255 characters, and would be cut "
       "inside the file name): at most 187 characters"},
  };
  for (const Case& c : cases) {
    // The ODBC drivers over SQLite answer a file locked at connection time
    // as a file they cannot read: the lock is the SQLite layer's case.
    if (c.locks_a_file && GetParam() != TestLayer::kSqlite) continue;
    SCOPED_TRACE(c.what);
    TestRoot root(GetParam());
    AddSalesStore(root, 5);
    c.spoil(root);
    const RunResult run = RunVorta(root, {"VORTA_LOCK_TIMEOUT=1"});
    sqlite3_close(locker);
    locker = nullptr;
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.stderr_text, ::testing::HasSubstr(c.message));
    EXPECT_EQ(QueuedRows(root, "Tbl_App_Saldos").size(), 5u);
    EXPECT_EQ(
        root.CompanyRows(kCompany, "SELECT count(*) FROM tbl_web_acciones WHERE Status <> 'N'"),
        (Rows{{"0"}}));
    EXPECT_EQ(Journals(root), 0u);
  }
}

#ifndef _WIN32
// Makes `path` unwritable for this process, or writable again: the mode for
// an ordinary account; the immutable attribute for root, which the mode does
// not stop.
void SetWritable(const std::string& path, bool writable) {
  if (geteuid() == 0) {
    const std::string command =
        std::string("chattr ") + (writable ? "-i" : "+i") + " '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  } else {
    fs::permissions(path, writable ? fs::perms::owner_write : fs::perms::none,
                    writable ? fs::perm_options::add : fs::perm_options::replace);
    if (!writable)
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::add);
  }
}

// A company database the run cannot write is refused before anything is
// read: no -shm file is left beside it (one of its mode would stop every
// later writer), and once writable again the point of sale and the next run
// use it as before.
TEST(SqliteRecovery, AReadOnlyCompanyDatabaseIsRefusedWithoutSideEffects) {
  TestRoot root;
  AddSalesStore(root, 5);
  const std::string file = root.CompanyFile(kCompany);
  const bool shm_before = fs::exists(file + "-shm");
  SetWritable(file, false);
  const RunResult refused = RunVorta(root);
  const bool shm_after = fs::exists(file + "-shm");
  SetWritable(file, true);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.stderr_text.find(std::string(kCompany) + ": the file is read-only"),
            std::string::npos)
      << refused.stderr_text;
  EXPECT_EQ(shm_after, shm_before);
  EXPECT_EQ(QueuedRows(root, "Tbl_App_Saldos").size(), 5u);

  root.Company(kCompany,
               "INSERT INTO tbl_web_acciones VALUES (8, 'Tbl_App_Clientes', 'Alta', 'N')");
  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  EXPECT_EQ(PublishedRows(root, "_QOLT_Saldos_", "S"), SalesUpTo(5));
}

// An outbox that refuses the probe file: the run ends before its claim,
// naming the outbox, and the next run exports everything.
TEST(OutboxRecovery, AnOutboxRefusingTheProbeFileEndsTheRunBeforeTheClaim) {
  TestRoot root;
  AddSalesStore(root, 5);
  SetWritable(root.Outbox(), false);
  const RunResult refused = RunVorta(root);
  const auto left = root.OutboxFiles();
  SetWritable(root.Outbox(), true);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.stderr_text.rfind("QOLT Vorta XML: outbox folder " + root.Outbox(), 0), 0u)
      << refused.stderr_text;
  EXPECT_EQ(std::count(refused.stderr_text.begin(), refused.stderr_text.end(), '\n'), 1);
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(QueryRows(root.CompanyFile(kCompany),
                      "SELECT count(*) FROM tbl_web_acciones WHERE Status <> 'N'"),
            (Rows{{"0"}}));
  EXPECT_EQ(Journals(root), 0u);
  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  EXPECT_EQ(PublishedRows(root, "_QOLT_Saldos_", "S"), SalesUpTo(5));
}
#endif

// A store code of the longest length accepted, and a crash after a file's
// record, before its rename: every sale arrives once, and every log line
// names its file whole.
TEST_P(Recovery, TheLongestStoreCodeAcceptedPublishesEverySaleOnceAfterACrash) {
  TestRoot root(GetParam());
  AddSalesStore(root, 450);  // three files
  const std::string code(kLongestStoreCode, '7');
  root.SetSetting(kCompany, kStoreCodeSetting, code);
  ASSERT_EQ(RunCrashingAt(root, "file_recorded:2").exit_code, kCrashExitStatus);
  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  EXPECT_EQ(PublishedRows(root, "_QOLT_Saldos_", "S"), SalesUpTo(450));
  EXPECT_TRUE(QueuedRows(root, "Tbl_App_Saldos").empty());
  EXPECT_EQ(LoggedNames(root), root.OutboxFiles());
  for (const std::string& name : root.OutboxFiles()) EXPECT_TRUE(name.starts_with(code)) << name;
  EXPECT_EQ(Journals(root), 0u);
}

// The sync program: takes the outbox's files away to a folder of its own,
// failing the test when a name arrives twice.
class SyncProgram {
 public:
  explicit SyncProgram(const TestRoot& root) : root_(root), taken_(root.path() + "/taken") {
    fs::create_directory(taken_);
  }
  void Take() {
    for (const std::string& name : root_.OutboxFiles()) {
      ASSERT_FALSE(fs::exists(taken_ + "/" + name)) << name << " issued twice";
      fs::rename(root_.Outbox() + "/" + name, taken_ + "/" + name);
    }
  }
  // The names taken, sorted.
  std::vector<std::string> Received() const {
    std::vector<std::string> received;
    for (const auto& entry : fs::directory_iterator(taken_)) {
      received.push_back(Utf8FromPath(entry.path().filename()));
    }
    std::sort(received.begin(), received.end());
    return received;
  }
  // Every file taken back into the outbox, for PublishedRows to read.
  void PutBack() {
    for (const std::string& name : Received()) {
      fs::rename(taken_ + "/" + name, root_.Outbox() + "/" + name);
    }
  }

 private:
  const TestRoot& root_;
  std::string taken_;
};

// The local time repeats (daylight saving time ends, the clock is set back):
// the first run publishes and the sync program takes its file; a second run,
// at the same local time, is ended after recording its file and before its
// rename; the third recovers. No sale is lost or doubled, and no name is
// issued twice, though the outbox no longer shows the first file:
// - with the marks of the names issued kept;
// - with none (the first run after an upgrade: an earlier version kept no
//   marks), from the log's latest names;
// - with the naming rule defeated (the marks replaced by one older than the
//   first run's name): the second run issues the first run's name again, and
//   the first run's log row, older than the claim, proves nothing of the
//   second's file, whose sales the third run exports under a new name.
TEST_P(Recovery, WhenTheLocalTimeRepeatsNoNameIsIssuedTwiceAndNoSaleIsLost) {
  enum class Marks { kKept, kNone, kOlder };
  const struct {
    const char* name;
    Marks marks;
    const char* last_name;  // the name the third run issues
  } cases[] = {
      {"kept", Marks::kKept, "001_QOLT_Saldos_06112022013000002.xml"},
      {"none, as after an upgrade", Marks::kNone, "001_QOLT_Saldos_06112022013000002.xml"},
      {"older than the names", Marks::kOlder, "001_QOLT_Saldos_06112022013000001.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("name marks ") + c.name);
    TestRoot root(GetParam());
    AddSalesStore(root, 5);
    SyncProgram sync(root);
    const RunResult first = RunVorta(root, {kRepeatedHour});
    ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
    sync.Take();
    if (c.marks != Marks::kKept) RemoveNameMarks(root.StateDir());
    if (c.marks == Marks::kOlder) {
      auto files = CreateFileSystem();
      RaiseStampMark(*files, root.StateDir(),
                     RootFilesOf(*files, root.StateDir(), root.path()).run_lock,
                     MakeDateTime(2022, 11, 6, 1, 0, 0, 0));
    }
    QueueSales(root, kCompany, 6, 10);
    ASSERT_EQ(RunVorta(root, {kRepeatedHour, "VORTA_TEST_CRASH_AT=file_recorded:1"}).exit_code,
              kCrashExitStatus);
    const RunResult third = RunVorta(root, {kRepeatedHour});
    ASSERT_EQ(third.exit_code, 0) << third.stderr_text;
    sync.Take();

    const std::vector<std::string> received = sync.Received();
    ASSERT_EQ(received.size(), 2u);
    // The second run's name, never published, is not issued again either.
    EXPECT_EQ(received[1], c.last_name);
    EXPECT_EQ(LoggedNames(root), received);
    sync.PutBack();
    EXPECT_EQ(PublishedRows(root, "_QOLT_Saldos_", "S"), SalesUpTo(10));
    EXPECT_TRUE(QueuedRows(root, "Tbl_App_Saldos").empty());
    EXPECT_EQ(Journals(root), 0u);
  }
}

// A file re-sent from the send archive while a crashed claim waits for its
// recovery: the re-send's log row comes after the claim's log mark, but the
// file was published before the claim (its first row is older), so it is no
// file the journal lost, for the recovery as for `check`.
TEST_P(Recovery, AFileResentWhileAClaimWaitsIsNoFileItsJournalLost) {
  TestRoot root(GetParam());
  AddSalesStore(root, 5);
  const std::string archive = root.path() + "/archive";
  fs::create_directory(PathOf(archive));
  const std::string archive_setting = "VORTA_ARCHIVE_DIR=" + archive;
  ASSERT_EQ(RunVorta(root, {archive_setting}).exit_code, 0);
  const std::vector<std::string> sent = root.OutboxFiles();
  ASSERT_EQ(sent.size(), 1u);
  fs::remove(PathOf(root.Outbox() + "/" + sent[0]));  // taken by the sync program
  QueueSales(root, kCompany, 6, 8);
  ASSERT_EQ(RunVorta(root, {archive_setting, "VORTA_TEST_CRASH_AT=file_recorded:1"}).exit_code,
            kCrashExitStatus);
  const RunResult resent = RunVorta(root, {archive_setting}, {"resend", sent[0]});
  ASSERT_EQ(resent.exit_code, 0) << resent.stderr_text;

  const RunResult check = RunVorta(root, {archive_setting}, {"check"});
  EXPECT_THAT(check.stdout_text + check.stderr_text,
              ::testing::Not(::testing::HasSubstr("cut or damaged")));
  const RunResult next = RunVorta(root, {archive_setting});
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  EXPECT_EQ(PublishedRows(root, "_QOLT_Saldos_", "S"), SalesUpTo(8));
  EXPECT_TRUE(QueuedRows(root, "Tbl_App_Saldos").empty());
  std::vector<std::string> logged = root.OutboxFiles();
  logged.push_back(sent[0]);  // published, then re-sent
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(LoggedNames(root), logged);
  EXPECT_EQ(Journals(root), 0u);
}

// A claim of a store code at the longest length accepted, crashed with an
// Id partly published; then the regional settings give a longer month, so
// that the code is over the log's limit, and the operator sets a shorter
// one. The recovery still finishes the claim with the code its journal
// records, and the new claim takes the new code.
TEST_P(Recovery, AClaimIsRecoveredWithItsStoreCodeAfterTheLogLimitShrank) {
  TestRoot root(GetParam());
  AddSalesStore(root, 300);  // two files: sales 1 to 201, 202 to 300
  const std::string code(kLongestStoreCode, '7');
  root.SetSetting(kCompany, kStoreCodeSetting, code);
  ASSERT_EQ(RunCrashingAt(root, "renamed:1").exit_code, kCrashExitStatus);
  // A copy of a sale of the published file: its Id is partly published.
  root.store().Exec(root.CompanyFile(kCompany),
                    "INSERT INTO tbl_web_acciones SELECT Id, Tabla, Accion, Status FROM "
                    "tbl_web_acciones WHERE Tabla = 'Tbl_App_Saldos' AND Id = 7;"
                    "UPDATE tbl_app_Configuracion SET Valor = '001' WHERE Id = " +
                        std::to_string(kStoreCodeSetting));
  std::string settings = ReadFile(root.path() + "/format-settings.txt");
  const size_t at = settings.find(",Sep,");
  ASSERT_NE(at, std::string::npos);
  settings.replace(at, 5, ",Sept,");
  const std::string longer = root.path() + "/format-settings-sept.txt";
  std::ofstream(PathOf(longer), std::ios::binary) << settings;

  const RunResult next = RunVorta(root, {"VORTA_FORMAT_SETTINGS=" + longer});
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  RowMultiset sales = SalesUpTo(300);
  sales[{"7", "Alta"}] = 2;
  EXPECT_EQ(PublishedRows(root, "_QOLT_Saldos_", "S"), sales);
  EXPECT_TRUE(QueuedRows(root, "Tbl_App_Saldos").empty());
  std::map<bool, int> files_by_code;  // of the long code, of "001"
  for (const std::string& name : root.OutboxFiles()) ++files_by_code[name.starts_with(code)];
  EXPECT_EQ(files_by_code, (std::map<bool, int>{{false, 1}, {true, 2}}));
  EXPECT_EQ(Journals(root), 0u);
}

// SIGTERM (a service stop) at a durable step: the run stops at the next safe
// point with one line and status 1, no temporary file left; the next run
// completes the export.
TEST_P(Recovery, ASigtermStopsTheRunAtTheNextSafePointAndTheNextRunCompletesIt) {
  for (const char* point : {"claimed:1:SIGTERM", "temp_synced:2:SIGTERM", "logged:6:SIGTERM"}) {
    SCOPED_TRACE(point);
    TestRoot root(GetParam());
    AddStore(root);
    const RunResult stopped = RunCrashingAt(root, point);
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_EQ(stopped.stderr_text,
              "QOLT Vorta XML: stopped by SIGTERM; the next run completes what this one left "
              "claimed.\n");
    for (const std::string& name : root.OutboxFiles()) EXPECT_TRUE(name.ends_with(".xml")) << name;
    const RunResult next = RunVorta(root);
    ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
    ExpectExactlyOnce(root, StoreSales(), StoreProducts());
  }
}

// After a crash the point of sale changes the Accion of claimed rows (one
// whose file was published, one whose file was not), adds copies of claimed
// rows and a new row holding the claim's stamp: each row whose file was
// published is retired, every other one exported once.
TEST_P(Recovery, ClaimedRowsThePointOfSaleChangedAfterACrashAreExportedOnce) {
  TestRoot root(GetParam());
  AddSalesStore(root, 300);  // two files: sales 1 to 201, 202 to 300
  ASSERT_EQ(RunCrashingAt(root, "renamed:1").exit_code, kCrashExitStatus);
  const std::string where = " WHERE Tabla = 'Tbl_App_Saldos' AND Id = ";
  root.store().Exec(
      root.CompanyFile(kCompany),
      "BEGIN; UPDATE tbl_web_acciones SET Accion = 'Cambio'" + where + "5;" +
          "UPDATE tbl_web_acciones SET Accion = 'Cambio'" + where + "250;" +
          "INSERT INTO tbl_web_acciones SELECT Id, Tabla, Accion, Status FROM tbl_web_acciones" +
          where + "7;" +
          "INSERT INTO tbl_web_acciones SELECT Id, Tabla, Accion, Status FROM tbl_web_acciones" +
          where + "260;" + "INSERT INTO Tbl_App_Saldos (Id, Total) VALUES (301, 1);" +
          "INSERT INTO tbl_web_acciones SELECT 301, Tabla, Accion, Status FROM tbl_web_acciones" +
          where + "1; COMMIT;");
  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  RowMultiset sales = SalesUpTo(301);
  sales[{"5", "Cambio"}] = 1;
  sales.erase({"250", "Alta"});
  sales[{"250", "Cambio"}] = 1;
  sales[{"7", "Alta"}] = 2;
  sales[{"260", "Alta"}] = 2;
  ExpectSalesOnce(root, {kCompany}, sales);
}

// A stop request while a statement waits for the point of sale's write lock
// (an hour's lock timeout): the run stops within about a second with the
// stop line and status 1; the next run, the lock gone, is exact.
TEST_P(Recovery, AStopRequestEndsAWaitForALockWithinASecond) {
  if (GetParam() != TestLayer::kSqlite && GetParam() != TestLayer::kAccessOdbc) {
    GTEST_SKIP() << "the point of sale's lock is held through SQLite";
  }
  TestRoot root(GetParam());
  AddStore(root);
  root.Publish();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(root.CompanyFile(kCompany).c_str(), &holder), SQLITE_OK);
  sqlite3_busy_timeout(holder, 5000);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  RunningVorta run = StartVorta(root, {"VORTA_LOCK_TIMEOUT=3600"});
  ASSERT_NE(run.process, nullptr);
  // The claim's journal comes just before the claim, which waits for the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Journals(root) == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_FALSE(run.process->WaitFor(std::chrono::milliseconds(10))) << ReadFile(run.stderr_path);
  }
  ASSERT_GT(Journals(root), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!run.process->RequestStop()) {
    sqlite3_close(holder);
    GTEST_SKIP() << "no stop request can be sent to a test's child here";
  }
  const auto stopped_at = std::chrono::steady_clock::now();
  const bool ended = run.process->WaitFor(std::chrono::milliseconds(1500));
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_TRUE(ended) << "still waiting for the lock";
  EXPECT_LT(took, std::chrono::milliseconds(1200));
  const RunResult stopped = WaitVorta(run);
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_EQ(stopped.stderr_text,
            "QOLT Vorta XML: stopped by SIGTERM; the next run completes what this one left "
            "claimed.\n");
  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectExactlyOnce(root, StoreSales(), StoreProducts());
}

}  // namespace
}  // namespace vorta::testing
