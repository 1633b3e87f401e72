// The send archive: the files a run publishes kept beside the outbox (linked
// or copied), pruned after their days, a folder that fails never failing the
// export; and `resend`, which puts archived files back into the outbox.
#include "export/send_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "data/state_folder.h"
#include "export/batch_writer.h"
#include "export/claimed_export.h"
#include "platform/crash_point.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "tests/e2e_util.h"
#include "tests/json_reader.h"
#include "tests/schema.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The archive's folder fails as a full disk does, or has no hard links; the
// outbox is the real one.
enum class ArchiveDisk { kReal, kNoLinks, kFull };

class ArchiveDiskFileSystem final : public ForwardingFileSystem {
 public:
  ArchiveDiskFileSystem(ArchiveDisk disk, std::string archive)
      : ForwardingFileSystem(CreateFileSystem()), disk_(disk), archive_(std::move(archive)) {}

  LinkResult LinkNoReplace(const std::string& from, const std::string& to) override {
    if (disk_ == ArchiveDisk::kNoLinks) return LinkResult::kUnsupported;
    Full(to);
    return ForwardingFileSystem::LinkNoReplace(from, to);
  }
  std::unique_ptr<WritableFile> CreateTempFile(const std::string& folder,
                                               std::string* path) override {
    Full(folder);
    return ForwardingFileSystem::CreateTempFile(folder, path);
  }

 private:
  void Full(const std::string& path) const {
    if (disk_ == ArchiveDisk::kFull && path.starts_with(archive_)) {
      throw Error("write " + archive_ + ": No space left on device");
    }
  }

  ArchiveDisk disk_;
  std::string archive_;
};

// `count` records of no lines; with a limit of one line, two records a file.
class CountedRecords : public RecordSource {
 public:
  explicit CountedRecords(int count) : left_(count) {}
  bool AtEnd() const override { return left_ == 0; }
  int WriteRecord(XmlDocument& doc, XmlDocument::Element collection) override {
    doc.AddTextElement(collection, "R", std::to_string(left_--));
    return 0;
  }
  void SkipRecord() override { --left_; }

 private:
  int left_;
};

// Stock files of one record each.
constexpr ExportKindInfo kPairsDocument = [] {
  ExportKindInfo kind = KindInfo(ExportKind::kStock);
  kind.batch_limit = 1;
  return kind;
}();

// The batch writer publishing through `disk` with the archive told of each file.
TEST(SendArchive, KeepsEveryPublishedFileAndAFailingFolderNeverFailsTheExport) {
  for (const ArchiveDisk disk : {ArchiveDisk::kReal, ArchiveDisk::kNoLinks, ArchiveDisk::kFull}) {
    SCOPED_TRACE(static_cast<int>(disk));
    TempDir dir;
    const std::string outbox = dir / "out";
    const std::string archive_dir = dir / "archive";
    fs::create_directory(outbox);
    fs::create_directory(archive_dir);
    ExecSql(dir / "dc.mdb", schema::kDataCenter);
    PinnedClock clock;
    FormatSettings format;
    DateTimePattern stamp_pattern{kStampPattern, format};
    DateTimePattern prefix_pattern{kLogPrefixPattern, format};
    const auto data_center = CreateConnection("Data Source=" + (dir / "dc.mdb") + ";");
    ActivityLog log{*data_center, clock, prefix_pattern};
    ArchiveDiskFileSystem files(disk, archive_dir);
    std::ostringstream warnings;
    const auto front_end = CreateConsoleFrontEnd(warnings);
    SendArchive archive(files, archive_dir, outbox, 30, *front_end);
    BatchWriter writer(files, clock, log, stamp_pattern, outbox, {&archive});
    CountedRecords records(4);
    const auto state_fs = CreateFileSystem();
    const auto journal = ClaimJournal::Create(
        *state_fs, dir / "state",
        {dir / "dc.mdb", std::nullopt, "07032017090500000", "001", outbox, dir / "run.lock", {}});

    ASSERT_NO_THROW(PublishFiles(writer, log, *journal, kPairsDocument, "001", records));

    const std::vector<std::string> published = ListDir(outbox);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(QueryRows(dir / "dc.mdb", "SELECT count(*) FROM tbl_app_log"),
              (std::vector<std::vector<std::string>>{{"2"}}));
    if (disk == ArchiveDisk::kFull) {
      EXPECT_EQ(archive.failures(), 2);
      EXPECT_TRUE(ListDir(archive_dir).empty()) << "no temporary file stays";
      std::string expected;
      for (const std::string& name : published) {
        expected += "QOLT Vorta XML: warning: send archive " + archive_dir + ": " + name +
                    " is not archived: write " + archive_dir + ": No space left on device\n";
      }
      EXPECT_EQ(warnings.str(), expected);
      continue;
    }
    EXPECT_EQ(archive.failures(), 0);
    EXPECT_EQ(warnings.str(), "");
    EXPECT_EQ(ListDir(archive_dir), published);
    for (const std::string& name : published) {
      const std::string sent = ReadFile(outbox + "/" + name);
      EXPECT_EQ(ReadFile(archive_dir + "/" + name), sent);
      // One file with two names, or a copy of its own: a change to the
      // outbox's name shows in the archive's only when they are one file.
      std::ofstream(PathOf(outbox + "/" + name), std::ios::app) << "changed";
      EXPECT_EQ(ReadFile(archive_dir + "/" + name) == sent, disk == ArchiveDisk::kNoLinks);
    }
  }
}

TEST(SendArchive, PruningRemovesOnlyTheArchivesOwnFilesOlderThanItsDays) {
  TempDir dir;
  const std::string archive_dir = dir / "archive";
  fs::create_directory(archive_dir);
  const auto now = fs::file_time_type::clock::now();
  const struct {
    std::string name;
    int age_hours;
    bool kept;
  } cases[] = {
      {"001_QOLT_Saldos_01.xml", 3 * 24 + 1, false},
      {"001_QOLT_Saldos_02.xml", 3 * 24 - 1, true},
      {".vorta-123-1-1.tmp", 3 * 24 + 1, false},  // an interrupted copy
      {"notes.txt", 100 * 24, true},              // not the archive's
  };
  for (const auto& c : cases) {
    std::ofstream(PathOf(archive_dir + "/" + c.name)) << "x";
    fs::last_write_time(PathOf(archive_dir + "/" + c.name), now - std::chrono::hours(c.age_hours));
  }
  auto files = CreateFileSystem();
  std::ostringstream warnings;
  const auto front_end = CreateConsoleFrontEnd(warnings);
  SendArchive archive(*files, archive_dir, dir / "out", 3, *front_end);
  archive.Prune(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(PathOf(archive_dir + "/" + c.name)), c.kept);
  EXPECT_EQ(warnings.str(), "");
  EXPECT_EQ(archive.failures(), 0);
}

// A company with one sale queued: one sales file, in its next run only.
void AddArchiveCompany(TestRoot& root, const std::string& name, const std::string& store_code) {
  root.AddCompany(name);
  root.SetSetting(name, kStoreCodeSetting, store_code);
  root.SetSetting(name, KindInfo(ExportKind::kSales).switch_id, "1");
  root.Company(name,
               "INSERT INTO Tbl_App_Saldos (Id, Total) VALUES (1, 1);"
               "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'Alta', 'N');");
}

std::string ArchiveOf(const TestRoot& root) { return root.path() + kSeparator + "archive"; }

std::string ArchiveSetting(const TestRoot& root) { return "VORTA_ARCHIVE_DIR=" + ArchiveOf(root); }

TEST(SendArchiveRun, TheRunArchivesAndPrunesAndAMissingFolderOnlyWarns) {
  TestRoot root;
  AddArchiveCompany(root, "a.mdb", "001");
  AddArchiveCompany(root, "b.mdb", "002");
  const std::string metrics = root.path() + kSeparator + "metrics.prom";

  // No archive folder: the export is whole, the archive's failures are told.
  const RunResult missing = RunVorta(root, {ArchiveSetting(root), "VORTA_METRICS_FILE=" + metrics});
  EXPECT_EQ(missing.exit_code, 0) << missing.stderr_text;
  EXPECT_EQ(root.OutboxFiles().size(), 2u);
  EXPECT_THAT(missing.stderr_text,
              HasSubstr("QOLT Vorta XML: warning: send archive " + ArchiveOf(root) + ": "));
  // The prune and the two files.
  EXPECT_THAT(ReadFile(metrics), HasSubstr("\nvorta_xml_archive_failures 3\n"));

  fs::create_directory(PathOf(ArchiveOf(root)));
  const std::string old_file = ArchiveOf(root) + kSeparator + "009_QOLT_Saldos_01.xml";
  std::ofstream(PathOf(old_file)) << "old";
  fs::last_write_time(PathOf(old_file),
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  for (const std::string& name : root.OutboxFiles()) fs::remove(PathOf(root.Outbox() + "/" + name));
  AddArchiveCompany(root, "c.mdb", "003");
  const RunResult run = RunVorta(
      root, {ArchiveSetting(root), "VORTA_ARCHIVE_DAYS=7", "VORTA_METRICS_FILE=" + metrics});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stderr_text, "");
  const std::vector<std::string> published = root.OutboxFiles();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(ListDir(ArchiveOf(root)), published);
  EXPECT_EQ(ReadFile(ArchiveOf(root) + kSeparator + published[0]),
            ReadFile(root.Outbox() + kSeparator + published[0]));
  EXPECT_THAT(ReadFile(metrics), HasSubstr("\nvorta_xml_archive_failures 0\n"));
}

TEST(SendArchiveRun, UnusableArchiveSettingsStopTheRunNamingTheVariable) {
  TestRoot root;
  AddArchiveCompany(root, "a.mdb", "001");
  const std::string inside = root.Outbox() + kSeparator + "kept";
  const struct {
    std::vector<std::string> settings;
    std::string error;
  } cases[] = {
      {{"VORTA_ARCHIVE_DIR=archive"},
       "QOLT Vorta XML: VORTA_ARCHIVE_DIR: \"archive\" is not an absolute path"},
      {{"VORTA_ARCHIVE_DIR="}, "QOLT Vorta XML: VORTA_ARCHIVE_DIR: empty"},
      {{ArchiveSetting(root), "VORTA_ARCHIVE_DAYS=0"},
       "QOLT Vorta XML: VORTA_ARCHIVE_DAYS: \"0\" is not a whole number of days from 1 to 3660"},
      {{ArchiveSetting(root), "VORTA_ARCHIVE_DAYS=a week"},
       "QOLT Vorta XML: VORTA_ARCHIVE_DAYS: \"a week\" is not a whole number"},
      {{ArchiveSetting(root), "VORTA_ARCHIVE_DAYS="},
       "QOLT Vorta XML: VORTA_ARCHIVE_DAYS: \"\" is not a whole number"},
      {{"VORTA_ARCHIVE_DIR=" + inside},
       "QOLT Vorta XML: send archive (VORTA_ARCHIVE_DIR) " + inside + ": inside the outbox folder"},
  };
  for (const auto& c : cases) {
    const RunResult result = RunVorta(root, c.settings);
    EXPECT_EQ(result.exit_code, 1) << c.error;
    EXPECT_EQ(result.stderr_text.substr(0, c.error.size()), c.error) << result.stderr_text;
  }
  EXPECT_TRUE(root.OutboxFiles().empty());
  EXPECT_TRUE(root.LogLines().empty());
}

TEST(SendArchiveRun, CheckTellsWhatTheArchiveWouldCost) {
  TestRoot root;
  AddArchiveCompany(root, "a.mdb", "001");
  const std::string inside = root.Outbox() + kSeparator + "kept";
  const struct {
    std::string archive;
    bool create;
    std::string result;
    std::string message;
  } cases[] = {
      {ArchiveOf(root), false, "warning", "(the run exports, but keeps no file in the archive)"},
      {ArchiveOf(root), true, "ok", "outside the outbox; exists and accepts a file"},
      {inside, true, "error", "inside the outbox folder"},
  };
  for (const auto& c : cases) {
    if (c.create) fs::create_directories(PathOf(c.archive));
    const RunResult check = RunVorta(root, {"VORTA_ARCHIVE_DIR=" + c.archive}, {"check", "--json"});
    EXPECT_EQ(check.exit_code, c.result == "error" ? 1 : 0) << check.stdout_text;
    const Json doc = ParseJson(check.stdout_text);
    int found = 0;
    for (const Json& item : doc["checks"].items) {
      if (item["check"].text != "archive") continue;
      ++found;
      EXPECT_EQ(item["subject"].text, c.archive);
      EXPECT_EQ(item["result"].text, c.result);
      EXPECT_THAT(item["message"].text, HasSubstr(c.message));
    }
    EXPECT_EQ(found, 1) << check.stdout_text;
  }
}

// Two companies exported with the archive on, and the sync program then took
// their files.
class Resend : public ::testing::Test {
 protected:
  void SetUp() override {
    AddArchiveCompany(root, "a.mdb", "001");
    AddArchiveCompany(root, "b.mdb", "002");
    fs::create_directory(PathOf(ArchiveOf(root)));
    ASSERT_EQ(RunVorta(root, {ArchiveSetting(root)}).exit_code, 0);
    sent = root.OutboxFiles();
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& name : sent) {
      contents.push_back(ReadFile(root.Outbox() + kSeparator + name));
      fs::remove(PathOf(root.Outbox() + kSeparator + name));
    }
  }

  RunResult Run(std::vector<std::string> names, std::vector<std::string> env = {}) {
    names.insert(names.begin(), "resend");
    env.push_back(ArchiveSetting(root));
    return RunVorta(root, env, names);
  }

  TestRoot root;
  std::vector<std::string> sent;
  std::vector<std::string> contents;
};

TEST_F(Resend, PutsArchivedFilesBackWholeAndLogsEachAsAFileLine) {
  const RunResult one = Run({sent[1]});
  EXPECT_EQ(one.exit_code, 0) << one.stderr_text;
  EXPECT_EQ(one.stdout_text, "resent " + sent[1] + "\n");
  EXPECT_EQ(root.OutboxFiles(), std::vector<std::string>{sent[1]});

  fs::remove(PathOf(root.Outbox() + kSeparator + sent[1]));
  const RunResult both = Run({sent[0], sent[1]});
  EXPECT_EQ(both.exit_code, 0) << both.stderr_text;
  EXPECT_EQ(root.OutboxFiles(), sent);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(ReadFile(root.Outbox() + kSeparator + sent[i]), contents[i]);
  }
  const std::vector<std::string> log = root.LogLines();
  ASSERT_EQ(log.size(), 5u);
  for (const auto& [line, name] :
       {std::pair{log[2], sent[1]}, {log[3], sent[0]}, {log[4], sent[1]}}) {
    EXPECT_EQ(MaskTime(line), "<time> -- Archivo " + name + "Creado.");
  }
}

TEST_F(Resend, RefusesEveryNameItCannotSendAndThenSendsNone) {
  ASSERT_EQ(Run({sent[0]}).exit_code, 0);
  const std::vector<std::string> log = root.LogLines();
  const std::string folder_part =
      ".." + std::string(1, kSeparator) + "archive" + std::string(1, kSeparator) + sent[1];
  const struct {
    std::vector<std::string> names;
    std::string error;
  } cases[] = {
      {{sent[1], sent[0]}, sent[0] + ": still in the outbox "},
      {{sent[1], "001_QOLT_Saldos_99.xml"}, "001_QOLT_Saldos_99.xml: not in the send archive "},
      {{folder_part}, "\"" + folder_part + "\": not a file name"},
      {{"sub/" + sent[1]}, "not a file name"},
      {{".vorta-1-1-1.tmp"}, "not the name of an export file"},
      {{sent[1], sent[1]}, sent[1] + ": given twice"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names = c.names;
    const RunResult refused = Run(names);
    EXPECT_EQ(refused.exit_code, 1) << c.error;
    EXPECT_THAT(refused.stderr_text, HasSubstr(c.error));
    EXPECT_THAT(refused.stderr_text, HasSubstr("; nothing was resent"));
  }
  EXPECT_EQ(root.OutboxFiles(), std::vector<std::string>{sent[0]});
  EXPECT_EQ(root.LogLines(), log);

  // A log that cannot take the line is found before any file is sent.
  const std::string data_center = ReadFile(root.DataCenter());
  fs::remove(PathOf(root.DataCenter()));
  const RunResult unlogged = Run({sent[1]});
  EXPECT_EQ(unlogged.exit_code, 1);
  EXPECT_EQ(root.OutboxFiles(), std::vector<std::string>{sent[0]});
  std::ofstream(PathOf(root.DataCenter()), std::ios::binary) << data_center;

  const RunResult usage = RunVorta(root, {ArchiveSetting(root)}, {"resend"});
  EXPECT_EQ(usage.exit_code, 2);
  const RunResult off = RunVorta(root, {}, {"resend", sent[1]});
  EXPECT_EQ(off.exit_code, 1);
  EXPECT_THAT(off.stderr_text, HasSubstr("VORTA_ARCHIVE_DIR is not set"));

  // While a run holds the root's lock, nothing is sent.
  auto files = CreateFileSystem();
  const auto lock = TryLockFile(RunLockPath(root.StateDir(), files->CanonicalPath(root.path())));
  ASSERT_NE(lock, nullptr);
  const RunResult busy = Run({sent[1]});
  EXPECT_EQ(busy.exit_code, 75);
  EXPECT_THAT(busy.stderr_text, HasSubstr("is in progress"));
  EXPECT_EQ(root.OutboxFiles(), std::vector<std::string>{sent[0]});
}

// A resend ended before its rename leaves only a temporary file, which no
// reader of the outbox takes and the next run removes.
TEST_F(Resend, ACrashLeavesNoHalfFileInTheOutbox) {
  const RunResult crashed = Run({sent[0]}, {"VORTA_TEST_CRASH_AT=copy_synced:1"});
  ASSERT_EQ(crashed.exit_code, kCrashExitStatus) << crashed.stderr_text;
  const std::vector<std::string> left = root.OutboxFiles();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(kTempPrefix) && left[0].ends_with(kTempSuffix)) << left[0];
  EXPECT_EQ(root.LogLines().size(), 2u);

  ASSERT_EQ(RunVorta(root, {ArchiveSetting(root)}).exit_code, 0);
  EXPECT_TRUE(root.OutboxFiles().empty());
  EXPECT_EQ(Run({sent[0]}).exit_code, 0);
  EXPECT_EQ(root.OutboxFiles(), std::vector<std::string>{sent[0]});
}

}  // namespace
}  // namespace vorta::testing
