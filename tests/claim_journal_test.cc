#include "data/claim_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/error.h"
#include "data/state_folder.h"
#include "platform/file_lock.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class ClaimJournalTest : public ::testing::Test {
 protected:
  ClaimHeader Header() const {
    return {"/data/QOLT_Tendaro_5/empresa 1.mdb",
            ExportKind::kProducts,
            "07032017090500000",
            "001",
            "/data/out/",
            "/state/run.lock",
            std::nullopt};
  }

  // A journal with every kind of record, the texts chosen to need escaping.
  std::string Write() {
    auto journal = ClaimJournal::Create(*fs_, state_, Header());
    EXPECT_NE(journal, nullptr);
    journal->RecordClaimed(claimed_);
    JournalFile file;
    file.number = journal->NextFileNumber();
    file.temp_path = "/data/out/.vorta-1-1-5.tmp";
    file.name = "001_QOLT_Productos_07032017090500001.xml";
    file.log_line = "07/Mar/2017 09:05 -- Archivo " + file.name + "Creado.";
    file.rows = {{{7, "Alta"}, 1}, {{std::nullopt, "50% off"}, 1}};
    journal->RecordFile(file);
    journal->RecordLogged(file.number);
    file.number = journal->NextFileNumber();
    file.rows = {{{8, std::nullopt}, 2}};
    journal->RecordFile(file);
    journal->RecordState(1, JournalFile::State::kDiscarded);
    journal->RecordRecoveryLine(" -- recuperada");
    return journal->path();
  }

  testing::TempDir dir_;
  std::string state_ = dir_ / "state";
  std::unique_ptr<FileSystem> fs_ = CreateFileSystem();
  RowCounts claimed_ = {{{7, "Alta"}, 1},
                        {{std::nullopt, "50% off"}, 1},
                        {{8, std::nullopt}, 2},
                        {{9, ""}, 1},
                        {{10, "a b\nc\t~=%"}, 3}};
};

TEST_F(ClaimJournalTest, ReadsBackEveryRecordItWrote) {
  const std::string path = Write();
  EXPECT_EQ(path, JoinPath(ClaimsFolder(state_, Header().database),
                           "Tbl_App_Productos-07032017090500000.journal"));
  const JournalContents read = ReadJournal(*fs_, path);
  EXPECT_EQ(read.header.database, Header().database);
  EXPECT_EQ(read.header.claim, ExportKind::kProducts);
  EXPECT_EQ(read.header.stamp, "07032017090500000");
  EXPECT_EQ(read.header.store_code, "001");
  EXPECT_EQ(read.header.outbox, "/data/out/");
  EXPECT_EQ(read.header.run_lock, "/state/run.lock");
  ASSERT_TRUE(read.claimed.has_value());
  EXPECT_EQ(ReadClaimedRows(*fs_, *read.claimed), claimed_);
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files[0].name, "001_QOLT_Productos_07032017090500001.xml");
  EXPECT_EQ(read.files[0].rows, (RowCounts{{{7, "Alta"}, 1}, {{std::nullopt, "50% off"}, 1}}));
  EXPECT_TRUE(read.files[0].logged);
  EXPECT_EQ(read.files[0].state, JournalFile::State::kRecorded);
  EXPECT_EQ(read.files[1].rows, (RowCounts{{{8, std::nullopt}, 2}}));
  EXPECT_FALSE(read.files[1].logged);
  EXPECT_EQ(read.files[1].state, JournalFile::State::kDiscarded);
  EXPECT_EQ(read.recovery_line, " -- recuperada");
  EXPECT_EQ(read.whole_size, testing::ReadFile(path).size());

  EXPECT_EQ(ClaimJournal::Create(*fs_, state_, Header()), nullptr) << "the stamp is taken";
  EXPECT_EQ(ReadDatabaseJournals(*fs_, state_, Header().database).size(), 1u);
  EXPECT_EQ(ListAllJournals(*fs_, state_), std::vector<std::string>{path});
}

// A group's one record gives each of its files as its own record would, and
// a hint may name several files.
TEST_F(ClaimJournalTest, ReadsBackAGroupAsItsFilesOneByOne) {
  auto journal = ClaimJournal::Create(*fs_, state_, Header());
  ASSERT_NE(journal, nullptr);
  std::vector<JournalFile> group(3);
  for (int i = 0; i < 3; ++i) {
    group[i].number = journal->NextFileNumber() + i;
    group[i].temp_path = "/data/out/.vorta-1-" + std::to_string(i) + "-5.tmp";
    group[i].name = "001_QOLT_Productos_0703201709050000" + std::to_string(i) + ".xml";
    group[i].log_line = "07/Mar/2017 09:05 -- Archivo " + group[i].name + "Creado.";
  }
  group[0].rows = {{{7, "Alta"}, 1}, {{std::nullopt, "50% off"}, 1}};
  group[2].rows = {{{10, "a b\nc\t~=%"}, 3}};  // the second file carries none
  journal->RecordGroup(group);
  EXPECT_EQ(journal->NextFileNumber(), 3);
  journal->RecordLogged(std::vector<int>{0, 2});
  const std::string path = journal->path();
  journal.reset();

  const JournalContents read = ReadJournal(*fs_, path);
  ASSERT_EQ(read.files.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.files[i].number, i);
    EXPECT_EQ(read.files[i].temp_path, group[i].temp_path);
    EXPECT_EQ(read.files[i].name, group[i].name);
    EXPECT_EQ(read.files[i].log_line, group[i].log_line);
    EXPECT_EQ(read.files[i].rows, group[i].rows);
    EXPECT_EQ(read.files[i].logged, i != 1);
  }
}

// A power cut while a record is appended leaves it torn: it counts as not
// written, and the journal goes on after the last whole record.
TEST_F(ClaimJournalTest, ATornLastRecordCountsAsNotWritten) {
  const std::string path = Write();
  const std::string whole = testing::ReadFile(path);
  const size_t last_record = whole.rfind('\n', whole.size() - 2) + 1;
  for (const std::string& tail :
       {whole.substr(last_record, 7), std::string(4096, '\0'),
        whole.substr(last_record, whole.size() - last_record - 3) + "ff\n"}) {
    SCOPED_TRACE(tail.size());
    std::ofstream(path, std::ios::binary) << whole.substr(0, last_record) << tail;
    const JournalContents read = ReadJournal(*fs_, path);
    EXPECT_FALSE(read.recovery_line.has_value());
    EXPECT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.whole_size, last_record);

    auto journal = ClaimJournal::Continue(*fs_, read);
    journal->RecordLogged(1);
    journal.reset();
    const JournalContents again = ReadJournal(*fs_, path);
    EXPECT_TRUE(again.files[1].logged);
    EXPECT_EQ(again.whole_size, testing::ReadFile(path).size());
  }
}

TEST_F(ClaimJournalTest, ARecordDamagedBeforeTheLastIsAnErrorNamingTheFile) {
  const std::string path = Write();
  const std::string whole = testing::ReadFile(path);
  // One byte changed in the second record (the claimed rows).
  std::string damaged = whole;
  damaged[whole.find('\n') + 5] ^= 0x01;
  std::ofstream(path, std::ios::binary) << damaged;
  EXPECT_THAT([&] { ReadJournal(*fs_, path); },
              ThrowsMessage<Error>(HasSubstr("claim journal " + path + ": record 2 is damaged")));
  // A damaged first record: the journal holds nothing to go by.
  damaged = whole;
  damaged[3] ^= 0x01;
  std::ofstream(path, std::ios::binary) << damaged;
  EXPECT_THAT([&] { ReadJournal(*fs_, path); },
              ThrowsMessage<Error>(HasSubstr(path + ": record 1 is damaged")));
}

// An ended claim's journal stays while a claim of its store code and kind
// may be checked against it, and goes when none remains.
TEST_F(ClaimJournalTest, EndedJournalsStayWhileAClaimOfTheirStoreCodeAndKindRemains) {
  const auto ended = [&](std::optional<ExportKind> kind, const std::string& code,
                         const std::string& stamp) {
    ClaimHeader header = Header();
    header.claim = kind;
    header.store_code = code;
    header.stamp = stamp;
    auto journal = ClaimJournal::Create(*fs_, state_, header);
    JournalFile file;
    file.number = journal->NextFileNumber();
    file.temp_path = "/data/out/.vorta-1-1-" + stamp + ".tmp";
    file.name = code + "_QOLT_Productos_" + stamp + ".xml";
    journal->RecordFile(file);
    journal->Remove();
    return file.name;
  };
  const std::string kept = ended(ExportKind::kProducts, "001", "07032017090500001");
  const std::string other_code = ended(ExportKind::kProducts, "002", "07032017090500002");
  const std::string other_kind = ended(ExportKind::kSales, "001", "07032017090500003");
  EXPECT_TRUE(ListAllJournals(*fs_, state_).empty());
  EXPECT_EQ(FileNamesOfEveryJournal(*fs_, state_),
            (std::set<std::string>{kept, other_code, other_kind}));

  auto remaining = ClaimJournal::Create(*fs_, state_, Header());  // products of 001
  PruneEndedJournals(*fs_, state_);
  EXPECT_EQ(FileNamesOfEveryJournal(*fs_, state_), std::set<std::string>{kept});
  remaining->Remove();  // it recorded no file: removed, not kept
  PruneEndedJournals(*fs_, state_);
  EXPECT_TRUE(FileNamesOfEveryJournal(*fs_, state_).empty());
  EXPECT_TRUE(std::filesystem::is_empty(testing::PathOf(ClaimsFolder(state_, Header().database))));
}

}  // namespace
}  // namespace vorta

namespace vorta {
namespace {

// A folder name of 62 bytes: two paths ending in it agree in their last 60.
constexpr std::string_view kNameEndingAlike =
    "Sucursal_principal_del_centro_comercial_de_la_ciudad_2017_ABCD";

TEST(StateFolderNames, ARootIsNamedByItsCanonicalPathAndAMissingOneByItsPathAsGiven) {
  testing::TempDir dir;
  std::filesystem::create_directories(testing::PathOf(dir / "store"));
  const auto fs = CreateFileSystem();
  const std::string state = "/state";
  const std::string canonical = fs->CanonicalPath(dir / "store");
  const RootFiles existing = RootFilesOf(*fs, state, canonical + "/./");
  EXPECT_EQ(existing.history, RunHistoryPath(state, canonical));
  EXPECT_EQ(existing.unresolved, "");

  // The store's mount gone: the same names, lexically, and the reason.
  std::filesystem::remove(testing::PathOf(canonical));
  for (const std::string& spelling :
       {canonical, canonical + "/", canonical + "//", canonical + "/x/../."}) {
    const RootFiles missing = RootFilesOf(*fs, state, spelling);
    EXPECT_EQ(missing.run_lock, existing.run_lock) << spelling;
    EXPECT_EQ(missing.running, existing.running);
    EXPECT_EQ(missing.history, existing.history);
    EXPECT_EQ(missing.metrics_state, existing.metrics_state);
    EXPECT_EQ(missing.legacy_run_lock + missing.legacy_running + missing.legacy_history, "");
    EXPECT_TRUE(missing.unresolved.starts_with("root folder (VORTA_ROOT) " + spelling + ": "))
        << missing.unresolved;
  }
}

TEST(StateFolderNames, PathsThatEndAlikeGetNamesApartAndTheNamesEarlierVersionsGaveAreKnown) {
  testing::TempDir dir;
  const std::string norte = dir / ("Norte/" + std::string(kNameEndingAlike));
  const std::string sur = dir / ("Sur/" + std::string(kNameEndingAlike));
  std::filesystem::create_directories(testing::PathOf(norte));
  std::filesystem::create_directories(testing::PathOf(sur));
  const auto fs = CreateFileSystem();
  const std::string state = "/state";
  const RootFiles a = RootFilesOf(*fs, state, norte);
  const RootFiles b = RootFilesOf(*fs, state, sur);
  EXPECT_NE(a.run_lock, b.run_lock);
  EXPECT_NE(a.running, b.running);
  EXPECT_NE(a.history, b.history);
  EXPECT_NE(TemporaryFileTag(a.run_lock), TemporaryFileTag(b.run_lock));
  EXPECT_NE(ClaimsFolder(state, norte), ClaimsFolder(state, sur));

  // Earlier versions hashed the last 60 bytes only: one name for both, which
  // an upgrade still looks at.
  const std::string earlier =
      "cursal_principal_del_centro_comercial_de_la_ciudad_2017_ABCD-63c029299610d9fd";
  EXPECT_EQ(a.legacy_run_lock, JoinPath(state, "run-" + earlier + ".lock"));
  EXPECT_EQ(a.legacy_running, JoinPath(state, "run-" + earlier + ".running"));
  EXPECT_EQ(a.legacy_history, JoinPath(state, "history-" + earlier + ".log"));
  EXPECT_EQ(b.legacy_run_lock, a.legacy_run_lock);
  EXPECT_EQ(LegacyClaimsFolder(state, norte), JoinPath(JoinPath(state, "claims"), earlier));
  EXPECT_EQ(LegacyClaimsFolder(state, sur), LegacyClaimsFolder(state, norte));

  // A path of 60 bytes or fewer kept its name: nothing else to look at.
  const std::string short_path(60, 'x');
  EXPECT_EQ(ClaimsFolder(state, short_path),
            JoinPath(JoinPath(state, "claims"), short_path + "-" + TemporaryFileTag(short_path)));
  EXPECT_EQ(LegacyClaimsFolder(state, short_path), "");
}

// The latest stamp issued survives a raise cut short: the copy a raise
// rewrites is the lower one, so the other still holds the stamp before it;
// the next raise rewrites the damaged copy. Every run lock's mark is read.
TEST_F(ClaimJournalTest, AStampMarkRaiseCutShortLeavesTheStampBeforeIt) {
  std::filesystem::create_directories(state_);
  const auto stamp = [](int second) { return MakeDateTime(2022, 11, 6, 1, 30, second); };
  const auto latest = [&] { return ToMilliseconds(*ReadStampMarks(*fs_, state_)); };
  EXPECT_EQ(ReadStampMarks(*fs_, state_), std::nullopt);
  RaiseStampMark(*fs_, state_, "/state/run-a.lock", stamp(1));
  RaiseStampMark(*fs_, state_, "/state/run-a.lock", stamp(2));
  RaiseStampMark(*fs_, state_, "/state/run-a.lock", stamp(1));  // lower: nothing
  EXPECT_EQ(latest(), ToMilliseconds(stamp(2)));

  // The power went while the next raise rewrote the copy holding second 1.
  const auto copies = StampMarkPaths(state_, "/state/run-a.lock");
  const std::string lower = testing::ReadFile(copies[0]);
  std::ofstream(copies[0], std::ios::binary | std::ios::trunc) << lower.substr(0, 5);
  EXPECT_EQ(latest(), ToMilliseconds(stamp(2)));
  const std::string higher = testing::ReadFile(copies[1]);
  RaiseStampMark(*fs_, state_, "/state/run-a.lock", stamp(3));
  EXPECT_EQ(latest(), ToMilliseconds(stamp(3)));
  EXPECT_EQ(testing::ReadFile(copies[1]), higher);  // the whole copy was kept

  RaiseStampMark(*fs_, state_, "/state/run-b.lock", stamp(9));
  EXPECT_EQ(latest(), ToMilliseconds(stamp(9)));
}

// A header set aside and never renamed (its run ended in between) goes once
// its writer has surely ended: this run's own lock, or a free run lock; a
// header whose run lock is held, and a fresh one that does not read, stay.
TEST_F(ClaimJournalTest, AHeaderSetAsideGoesOnlyOnceItsWriterHasEnded) {
  const std::string own_lock = dir_ / "own.lock";
  const std::string held_lock = dir_ / "held.lock";
  const std::string free_lock = dir_ / "free.lock";
  const auto held = TryLockFile(held_lock);
  ASSERT_NE(held, nullptr);
  DatabaseJournals journals(*fs_, state_, own_lock, "/data/out/");
  journals.SetDatabase(Header().database);
  std::vector<std::string> asides;
  int stamp = 0;
  for (const std::string& lock : {own_lock, held_lock, free_lock}) {
    ClaimHeader header = Header();
    header.run_lock = lock;
    header.stamp = "0703201709050000" + std::to_string(stamp++);
    const std::string path = ClaimJournal::Create(*fs_, state_, header)->path();
    asides.push_back(path + ".new");
    ASSERT_TRUE(fs_->RenameNoReplace(path, asides.back()));
  }
  asides.push_back(asides.back() + "-torn.journal.new");
  std::ofstream(testing::PathOf(asides.back())).close();
  journals.RemoveEndedAsides();
  EXPECT_FALSE(fs_->Exists(asides[0])) << "this run's";
  EXPECT_TRUE(fs_->Exists(asides[1])) << "a live run's";
  EXPECT_FALSE(fs_->Exists(asides[2])) << "an ended run's";
  EXPECT_TRUE(fs_->Exists(asides[3])) << "no header yet, and new";
  EXPECT_NE(TryLockFile(free_lock), nullptr) << "given back";
}

}  // namespace
}  // namespace vorta
