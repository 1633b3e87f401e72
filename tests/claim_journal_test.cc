#include "data/claim_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/error.h"
#include "data/state_folder.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class ClaimJournalTest : public ::testing::Test {
 protected:
  ClaimHeader Header() const {
    return {"/data/QOLT_Tendaro_5/empresa 1.mdb",
            QueueKind::kProducts,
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
  EXPECT_EQ(read.header.claim, QueueKind::kProducts);
  EXPECT_EQ(read.header.stamp, "07032017090500000");
  EXPECT_EQ(read.header.store_code, "001");
  EXPECT_EQ(read.header.outbox, "/data/out/");
  EXPECT_EQ(read.header.run_lock, "/state/run.lock");
  EXPECT_EQ(read.claimed, claimed_);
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

}  // namespace
}  // namespace vorta
