// End-to-end tests of the run control: the real binary on real SQLite files,
// read through each database layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "app/export_run.h"
#include "base/error.h"
#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "data/state_folder.h"
#include "db/connection_text.h"
#include "db/sqlite/sqlite_db.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "tests/e2e_util.h"
#include "tests/test_platform.h"

namespace vorta::testing {
namespace {

class ExportRun : public ::testing::TestWithParam<TestLayer> {};

constexpr const char* kConnectionLine =
    "QOLT Vorta XML: No ha sido posible accesar la base de datos por favor contacta a soporte!\n";

// The fixed message, then one line naming the database and the reason; the
// run history keeps that line.
void ExpectConnectionFailureLines(const RunResult& result, const std::string& database) {
  ASSERT_EQ(result.stderr_text.rfind(kConnectionLine, 0), 0u) << result.stderr_text;
  const std::string second = result.stderr_text.substr(std::string(kConnectionLine).size());
  EXPECT_EQ(second.rfind("QOLT Vorta XML: ", 0), 0u) << second;
  if (!database.empty()) {
    EXPECT_NE(second.find(database + ": "), std::string::npos) << second;
  }
  EXPECT_EQ(second.find('\n'), second.size() - 1) << "one line: " << second;
}

std::string CanonicalRoot(const TestRoot& root) {
  return std::filesystem::canonical(root.path()).string();
}

// One product in a company with only the stock switch on: one stock file.
void AddStockCompany(TestRoot& root, const std::string& name) {
  root.AddCompany(name);
  root.SetSetting(name, kStoreCodeSetting, "001");
  root.SetSetting(name, KindInfo(ExportKind::kStock).switch_id, "1");
  root.Company(name, "INSERT INTO Tbl_App_Productos (Id, Existencia) VALUES (1, 2.5);");
}

TEST_P(ExportRun, EmptyCompanyListWritesNothingAndNeverOpensTheDataCenter) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  std::filesystem::remove(root.DataCenter());
  const RunResult result = RunVorta(root);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stderr_text, "");
  EXPECT_TRUE(root.OutboxFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(root.DataCenter()));
}

TEST_P(ExportRun, CompanyWithAllSwitchesOffIsConnectedAndWritesNothing) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  root.AddCompany("a.mdb");
  root.AddCompany("b.mdb");
  root.SetSetting("b.mdb", KindInfo(ExportKind::kSales).switch_id, " 1");
  root.SetSetting("b.mdb", KindInfo(ExportKind::kProducts).switch_id, "01");
  root.SetSetting("b.mdb", KindInfo(ExportKind::kStock).switch_id, "true");
  root.Company("b.mdb",
               "INSERT INTO Tbl_App_Productos (Id) VALUES (1);"
               "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N');");
  const RunResult result = RunVorta(root);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stderr_text, "");
  EXPECT_TRUE(root.OutboxFiles().empty());
  EXPECT_TRUE(root.LogLines().empty());
  EXPECT_EQ(root.CompanyRows("b.mdb", "SELECT Status FROM tbl_web_acciones"),
            (std::vector<std::vector<std::string>>{{"N"}}));
}

TEST_P(ExportRun, MissingCompanyDatabaseStopsTheRunWithOneMessageAndOneLogLine) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  AddStockCompany(root, "first.mdb");
  // 200 characters: the failure line is longer than 255 and is stored cut.
  const std::string missing = "sub\\" + std::string(187, 'x') + "\\m.mdb";
  root.AddCompany(missing, /*create=*/false);
  AddStockCompany(root, "third.mdb");

  // A password with quoting characters, where the layer can give it (the
  // Access driver takes no ";" in PWD).
  const bool access = GetParam() == TestLayer::kAccessOdbc;
  const RunResult result =
      RunVorta(root, {access ? "VORTA_POS_PASSWORD=Pw\"x'!" : "VORTA_POS_PASSWORD=Pw;d=\"x'!"});
  EXPECT_EQ(result.exit_code, 1);
  ExpectConnectionFailureLines(result, GetParam() == TestLayer::kSqlite ? "m.mdb" : "");

  const auto files = root.OutboxFiles();
  ASSERT_EQ(files.size(), 1u);  // the first company's; the third is never reached
  EXPECT_EQ(files[0].rfind("001_QOLT_Existencias_", 0), 0u);
  const auto log = root.LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(MaskTime(log[0]), "<time> -- Archivo " + files[0] + "Creado.");
  const std::string full_line = MaskTime(log[1].substr(0, 17)) + log[1].substr(17);
  const std::string expected = "<time> -- No ha sido posible accesar la base de datos " + missing +
                               " por favor contacta a soporte!";
  EXPECT_EQ(log[1].size(), 255u);
  EXPECT_EQ(full_line, expected.substr(0, 255 - 17 + 6));
  for (const auto& line : log) EXPECT_EQ(line.find("Pw;d"), std::string::npos);
  EXPECT_EQ(result.stderr_text.find("Pw;d"), std::string::npos);
}

TEST_P(ExportRun, CompanyFileThatIsNotADatabaseTakesTheConnectionFailurePath) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  root.AddCompany("junk.mdb", /*create=*/false);
  std::ofstream(root.CompanyFile("junk.mdb")) << "this is not a database, it is a text file";
  const RunResult result = RunVorta(root);
  EXPECT_EQ(result.exit_code, 1);
  ExpectConnectionFailureLines(result, GetParam() == TestLayer::kSqlite ? "junk.mdb" : "");
  ASSERT_EQ(root.LogLines().size(), 1u);
}

TEST_P(ExportRun, CompanyWithoutSettingsTableShowsTheErrorBoxAndLogsNothing) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  root.AddCompany("bare.mdb", /*create=*/false);
  ExecSql(root.CompanyFile("bare.mdb"), "CREATE TABLE other (x INTEGER);");
  const RunResult result = RunVorta(root);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.stderr_text, kConnectionLine);
  EXPECT_EQ(result.stderr_text.rfind("QOLT Vorta XML: ", 0), 0u);
  EXPECT_NE(result.stderr_text.find("tbl_app_Configuracion"), std::string::npos)
      << result.stderr_text;
  EXPECT_TRUE(root.LogLines().empty());
}

TEST_P(ExportRun, ConnectionFailureWithoutDataCenterShowsBothBoxesAndLogsNothing) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  root.AddCompany("missing.mdb", /*create=*/false);
  std::filesystem::remove(root.DataCenter());
  const RunResult result = RunVorta(root, {"VORTA_DC_PASSWORD=DcSecret42"});
  EXPECT_EQ(result.exit_code, 1);
  ASSERT_EQ(result.stderr_text.rfind(kConnectionLine, 0), 0u) << result.stderr_text;
  const std::string second = result.stderr_text.substr(std::string(kConnectionLine).size());
  EXPECT_EQ(second.rfind("QOLT Vorta XML: ", 0), 0u) << second;
  EXPECT_NE(second.find("QOLT_Nodaris.mdb"), std::string::npos) << second;
  EXPECT_EQ(second.find("DcSecret42"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root.DataCenter()));  // never created
}

TEST_P(ExportRun, MissingDefaultDatabaseIsReportedTwice) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  std::filesystem::remove(root.PosDefault());
  const RunResult result = RunVorta(root);
  EXPECT_EQ(result.exit_code, 1);
  // The company connection's first open, then the company list: two error lines.
  size_t lines = 0;
  for (char c : result.stderr_text) lines += c == '\n';
  EXPECT_EQ(lines, 2u) << result.stderr_text;
  EXPECT_FALSE(std::filesystem::exists(root.PosDefault()));
}

TEST(ExportRunStart, MalformedFormatSettingsStopBeforeTheRun) {
  TestRoot root;
  AddStockCompany(root, "a.mdb");
  const std::string settings = root.path() + "/bad-settings.txt";
  std::ofstream(settings) << "# pinned\nDecimalSeparator=,\nNoSuchField=1\n";
  const RunResult result = RunVorta(root, {"VORTA_FORMAT_SETTINGS=" + settings});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.stderr_text.find("line 3"), std::string::npos) << result.stderr_text;
  EXPECT_TRUE(root.OutboxFiles().empty());
  EXPECT_TRUE(root.LogLines().empty());
}

TEST(ExportRunStart, VerboseTellsEachFileAndEachCompanyOnStandardError) {
  TestRoot root;
  AddStockCompany(root, "a.mdb");
  root.AddCompany("b.mdb");
  const RunResult result = RunVorta(root, {}, {"--verbose"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_text, "");
  const auto files = root.OutboxFiles();
  ASSERT_EQ(files.size(), 1u);
  // The summary also counts the statements run on the company's database.
  EXPECT_TRUE(std::regex_match(result.stderr_text,
                               std::regex("a\\.mdb: wrote " + files[0] +
                                          "\n"
                                          "a\\.mdb: 1 file \\(0 sales, 0 products, 1 stock\\), "
                                          "[1-9][0-9]* statements\n"
                                          "b\\.mdb: 0 files \\(0 sales, 0 products, 0 stock\\), "
                                          "[1-9][0-9]* statements\n")))
      << result.stderr_text;
}

TEST(ExportRunStart, UnusableSystemSettingsStopBeforeTheRunNamingTheVariable) {
  TestRoot root;
  AddStockCompany(root, "a.mdb");
  const struct {
    std::string setting;
    std::string error;
  } cases[] = {
      {"VORTA_ROOT=relative/root",
       "QOLT Vorta XML: VORTA_ROOT: \"relative/root\" is not an absolute path (a scheduled run "
       "starts in an arbitrary folder)\n"},
      {"VORTA_STATE_DIR=state",
       "QOLT Vorta XML: VORTA_STATE_DIR: \"state\" is not an absolute path (a scheduled run "
       "starts in an arbitrary folder)\n"},
      // Set but empty is no default: an empty root would be the file system's.
      {"VORTA_ROOT=",
       "QOLT Vorta XML: VORTA_ROOT: empty (an absolute path is needed; unset it for the "
       "default)\n"},
      {"VORTA_STATE_DIR=",
       "QOLT Vorta XML: VORTA_STATE_DIR: empty (an absolute path is needed; unset it for the "
       "default)\n"},
      {"VORTA_LOCK_TIMEOUT=ten",
       "QOLT Vorta XML: VORTA_LOCK_TIMEOUT: \"ten\" is not a whole number of seconds from 0 to "
       "3600.\n"},
      {"VORTA_LOCK_TIMEOUT=-1", "QOLT Vorta XML: VORTA_LOCK_TIMEOUT: \"-1\" is not a whole number"},
      {"VORTA_LOCK_TIMEOUT=3601", "QOLT Vorta XML: VORTA_LOCK_TIMEOUT: \"3601\" is not a whole"},
      {"VORTA_LOCK_TIMEOUT=", "QOLT Vorta XML: VORTA_LOCK_TIMEOUT: \"\" is not a whole number"},
      // A device or a FIFO is refused at once: opening never waits for a writer.
      {"VORTA_FORMAT_SETTINGS=/dev/zero",
       "QOLT Vorta XML: format settings file /dev/zero: not a regular file.\n"},
      {"VORTA_FORMAT_SETTINGS=" + root.path() + "/fifo",
       "QOLT Vorta XML: format settings file " + root.path() + "/fifo: not a regular file.\n"},
  };
#ifndef _WIN32
  ASSERT_EQ(mkfifo((root.path() + "/fifo").c_str(), 0600), 0);
#endif
  for (const auto& c : cases) {
    // Windows has no endless device nor FIFO; the size limit is tested with a file elsewhere.
    if (kSeparator != '/' && (c.setting.ends_with("/dev/zero") || c.setting.ends_with("/fifo"))) {
      continue;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"status"}, {"check"}}) {
      const RunResult result = RunVorta(root, {c.setting}, args);
      if (args.empty() || c.setting.find("FORMAT") == std::string::npos) {
        EXPECT_EQ(result.exit_code, 1) << c.setting;
        EXPECT_EQ(result.stderr_text.substr(0, c.error.size()), c.error) << c.setting;
        if (c.setting == "VORTA_ROOT=" || c.setting == "VORTA_STATE_DIR=") {
          EXPECT_EQ(result.stderr_text, c.error) << "once";
        }
      }
    }
  }
  EXPECT_TRUE(root.OutboxFiles().empty());
  EXPECT_TRUE(root.LogLines().empty());

  EXPECT_EQ(RunVorta(root, {"VORTA_LOCK_TIMEOUT=0"}).exit_code, 0);
}

TEST_P(ExportRun, StoreCodeWithAPathSeparatorEndsTheRunBeforeAnyClaim) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  root.AddCompany("a.mdb");
  root.SetSetting("a.mdb", kStoreCodeSetting, "../../etc");
  root.SetSetting("a.mdb", KindInfo(ExportKind::kSales).switch_id, "1");
  root.Company("a.mdb", "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N');");
  const RunResult result = RunVorta(root);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.stderr_text.find("169"), std::string::npos) << result.stderr_text;
  EXPECT_TRUE(root.OutboxFiles().empty());
  EXPECT_EQ(root.CompanyRows("a.mdb", "SELECT Status FROM tbl_web_acciones"),
            (std::vector<std::vector<std::string>>{{"N"}}));
}

TEST(ExportRunStart, WhileAnotherRunHoldsTheRootsLockARunExitsWith75AndTouchesNothing) {
  TestRoot root;
  AddStockCompany(root, "a.mdb");
  root.Company("a.mdb",
               "INSERT INTO tbl_app_Configuracion VALUES (168, 'ventas', '1');"
               "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N');");
  std::filesystem::create_directories(root.StateDir());
  const std::string lock_path = RunLockPath(root.StateDir(), CanonicalRoot(root));
  auto other_run = TryLockFile(lock_path);
  ASSERT_NE(other_run, nullptr);

  const RunResult result = RunVorta(root);
  EXPECT_EQ(result.exit_code, 75);
  EXPECT_EQ(result.stderr_text, "QOLT Vorta XML: another run on " + root.path() +
                                    " is in progress (run lock " + lock_path +
                                    "); this run did nothing.\n");
  EXPECT_TRUE(root.OutboxFiles().empty());
  EXPECT_TRUE(root.LogLines().empty());
  EXPECT_EQ(QueryRows(root.CompanyFile("a.mdb"), "SELECT Status FROM tbl_web_acciones"),
            (std::vector<std::vector<std::string>>{{"N"}}));

  other_run.reset();
  EXPECT_EQ(RunVorta(root).exit_code, 0);
  EXPECT_EQ(root.OutboxFiles().size(), 2u);
}

TEST(ExportRunStart, TheStateFolderIsCreatedButNeverInsideTheOutbox) {
  TestRoot root;
  AddStockCompany(root, "a.mdb");
  const std::string inside = root.Outbox() + "/state";
  const RunResult refused = RunVorta(root, {"VORTA_STATE_DIR=" + inside});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.stderr_text.find("VORTA_STATE_DIR"), std::string::npos) << refused.stderr_text;
  EXPECT_NE(refused.stderr_text.find("inside the outbox"), std::string::npos)
      << refused.stderr_text;
  EXPECT_TRUE(root.LogLines().empty());
  EXPECT_TRUE(root.OutboxFiles().empty()) << "nothing created in the outbox";

  const std::string nested = root.path() + "/var/lib/vorta-xml";
  EXPECT_EQ(RunVorta(root, {"VORTA_STATE_DIR=" + nested}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
}

TEST(ExportRunStart, ArgumentsOtherThanHelpAndVersionAreAUsageError) {
  TestRoot root;
  const std::string settings = root.path() + "/settings";
  std::ofstream(settings) << "";
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string stdout_start;
    std::string stderr_text;  // its first line when it goes on with the help
    bool help_on_stderr;
  } cases[] = {
      {{"--now"}, 2, "", "vorta-xml: unexpected argument \"--now\"\n", true},
      {{"--version"}, 0, "vorta-xml ", "", false},
      {{"--settings", settings, "-V"}, 0, "vorta-xml ", "", false},
      {{"--settings", settings, "-h"}, 0, "usage: vorta-xml", "", false},
      {{"status", "--help"}, 0, "usage: vorta-xml", "", false},
      {{"status", "--json=1"},
       2,
       "",
       "vorta-xml: --json takes no value (vorta-xml --help shows the usage)\n",
       false},
  };
  for (const auto& c : cases) {
    const RunResult result = RunVorta(root, {}, c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back();
    EXPECT_TRUE(result.stdout_text.starts_with(c.stdout_start)) << result.stdout_text;
    if (c.help_on_stderr) {
      EXPECT_TRUE(result.stderr_text.starts_with(c.stderr_text + "usage: vorta-xml"))
          << result.stderr_text;
    } else {
      EXPECT_EQ(result.stderr_text, c.stderr_text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, ExportRun, ::testing::ValuesIn(kAllTestLayers), LayerParamName());

// The SQLite layer, but opening the file `faulty.mdb` fails with an error that
// is not a connection failure (as a fault of the program or the machine would).
class FaultyOpenDatabase : public Database {
 public:
  std::unique_ptr<Connection> CreateConnection(std::string text) override {
    return std::make_unique<FaultyOpen>(real_->CreateConnection(text));
  }

 private:
  class FaultyOpen : public ForwardingConnection {
   public:
    explicit FaultyOpen(std::unique_ptr<Connection> real) : ForwardingConnection(std::move(real)) {}
    void SetConnectionText(std::string text) override {
      faulty_ = text.find("faulty.mdb") != std::string::npos;
      ForwardingConnection::SetConnectionText(std::move(text));
    }
    void Open() override {
      if (faulty_) throw Error("injected: out of memory");
      ForwardingConnection::Open();
    }

   private:
    bool faulty_ = false;
  };

  std::unique_ptr<Database> real_ = CreateSqliteDatabase();
};

class RecordingFrontEnd : public FrontEnd {
 public:
  void ShowMessage(std::string_view message) override { lines.emplace_back(message); }
  void ShowError(std::string_view message) override { lines.emplace_back(message); }
  void ShowWarning(std::string_view message) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
};

class CountingExport : public Export {
 public:
  void Run(std::string_view /*store_code*/) override { ++runs; }
  int runs = 0;
};

TEST(ExportRunStart, AFailureWhileConnectingThatIsNotAConnectionFailureTakesTheStandardPath) {
  TestRoot root;
  root.AddCompany("good.mdb");
  root.AddCompany("faulty.mdb");
  SystemSettings settings;
  settings.root = root.path();
  FaultyOpenDatabase database;
  Connections connections(database, settings);
  CompanyList companies(connections.company_list());
  CompanySettings company_settings(connections.company());
  std::unique_ptr<Clock> clock = CreateSystemClock();
  const FormatSettings format;
  const DateTimePattern prefix(kLogPrefixPattern, format);
  ActivityLog log(connections.data_center(), *clock, prefix);
  RecordingFrontEnd front_end;
  CountingExport sales, products, stock;
  RunReport report(nullptr);
  std::unique_ptr<FileSystem> fs = CreateFileSystem();
  DatabaseJournals journals(*fs, root.StateDir(), root.path() + "/run.lock", root.Outbox());
  const DateTimePattern stamp(kStampPattern, format);
  BatchWriter batches(*fs, *clock, log, stamp, root.Outbox());
  vorta::ExportRun run(RunParts{connections,
                                companies,
                                company_settings,
                                log,
                                journals,
                                front_end,
                                {&sales, &products, &stock},
                                batches,
                                report});

  EXPECT_THAT([&] { run.Run(); }, ::testing::ThrowsMessage<Error>("injected: out of memory"));
  EXPECT_TRUE(front_end.lines.empty()) << "no connection-failure message";
  EXPECT_TRUE(root.LogLines().empty()) << "no connection-failure log line";
  EXPECT_EQ(sales.runs + products.runs + stock.runs, 3) << "the first company ran";
}

#ifndef _WIN32
// One long text (100 MiB) takes the run about twice its size in memory, not
// a multiple: the result's copy, the read-ahead's copy, and the file written
// from it a chunk at a time. (Peak resident memory of the run, the only child.)
TEST(ExportRunStart, OneLongTextTakesAboutTwiceItsSizeInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory is not the program's";
#endif
  constexpr int64_t kTextBytes = int64_t{100} << 20;
  TestRoot root;
  root.AddCompany("a.mdb");
  root.SetSetting("a.mdb", kStoreCodeSetting, "001");
  root.SetSetting("a.mdb", KindInfo(ExportKind::kSales).switch_id, "1");
  root.Company("a.mdb",
               "INSERT INTO Tbl_App_Saldos (Id, Factura, Tipo) VALUES (1, printf('%.*c', " +
                   std::to_string(kTextBytes) +
                   ", 'x'), 'after');"
                   "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N');");
  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  const int64_t peak = int64_t{usage.ru_maxrss} * 1024;
  EXPECT_LT(peak, 2 * kTextBytes + (int64_t{40} << 20)) << "peak resident bytes";
  const std::vector<std::string> files = root.OutboxFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_GT(std::filesystem::file_size(PathOf(root.Outbox() + "/" + files[0])),
            static_cast<uintmax_t>(kTextBytes));
}
#endif

}  // namespace
}  // namespace vorta::testing
