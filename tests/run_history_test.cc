#include "app/run_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/date_time.h"
#include "platform/file_system.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

RunRecord Record(int n, std::string error = {}) {
  RunRecord record;
  record.start = "2024-12-16 08:35:" + std::string(n % 60 < 10 ? "0" : "") + std::to_string(n % 60);
  record.duration_ms = 1000 + n;
  record.exit_status = error.empty() ? 0 : 1;
  record.files[ExportKind::kSales] = n;
  record.files[ExportKind::kProducts] = 2;
  record.files[ExportKind::kStock] = 3;
  record.error = std::move(error);
  return record;
}

TEST(RunHistory, RecordsReadBackInOrderWithTheErrorOnOneLine) {
  testing::TempDir dir;
  auto fs = CreateFileSystem();
  const std::string path = dir / "history.log";
  EXPECT_TRUE(ReadRunHistory(*fs, path).empty()) << "no history yet";
  AppendRunRecord(*fs, path, Record(1));
  AppendRunRecord(*fs, path, Record(2, "a.mdb: unable to open\tdatabase\nfile\x1B[2J"));
  EXPECT_EQ(testing::ReadFile(path),
            "2024-12-16 08:35:01\t1001\t0\t1\t2\t3\t\n"
            "2024-12-16 08:35:02\t1002\t1\t2\t2\t3\t"
            "a.mdb: unable to open\\x09database\\x0Afile\\x1B[2J\n");
  const auto records = ReadRunHistory(*fs, path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].start, "2024-12-16 08:35:02");
  EXPECT_EQ(records[1].duration_ms, 1002);
  EXPECT_EQ(records[1].exit_status, 1);
  EXPECT_EQ(records[1].files[ExportKind::kSales], 2);
  EXPECT_EQ(records[1].files[ExportKind::kProducts], 2);
  EXPECT_EQ(records[1].files[ExportKind::kStock], 3);
  EXPECT_EQ(records[1].error, "a.mdb: unable to open\\x09database\\x0Afile\\x1B[2J");
}

TEST(RunHistory, ALineTornByACrashIsDroppedAndTheHistoryGoesOn) {
  testing::TempDir dir;
  auto fs = CreateFileSystem();
  const std::string path = dir / "history.log";
  AppendRunRecord(*fs, path, Record(1));
  std::ofstream(path, std::ios::app) << "2024-12-16 08:40:00\t12";  // the power went
  EXPECT_EQ(ReadRunHistory(*fs, path).size(), 1u);
  AppendRunRecord(*fs, path, Record(3));
  const auto records = ReadRunHistory(*fs, path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].duration_ms, 1003);
}

TEST(RunHistory, StaysBoundedDroppingTheOldestRuns) {
  testing::TempDir dir;
  auto fs = CreateFileSystem();
  const std::string path = dir / "history.log";
  const std::string error(250, 'e');
  constexpr int kRuns = 1200;  // about 350 KiB of lines
  for (int n = 0; n < kRuns; ++n) AppendRunRecord(*fs, path, Record(n, error));
  EXPECT_LE(std::filesystem::file_size(path), kMaxRunHistoryBytes);
  EXPECT_LE(std::filesystem::file_size(path + ".1"), kMaxRunHistoryBytes);
  EXPECT_EQ(testing::ListDir(dir.path()),
            (std::vector<std::string>{"history.log", "history.log.1"}));
  const auto records = ReadRunHistory(*fs, path);
  ASSERT_GT(records.size(), 200u) << "at least one full file of runs is kept";
  EXPECT_LT(records.size(), static_cast<size_t>(kRuns));
  for (size_t i = 1; i < records.size(); ++i) {
    ASSERT_EQ(records[i].duration_ms, records[i - 1].duration_ms + 1) << "oldest first, none lost";
  }
  EXPECT_EQ(records.back().duration_ms, 1000 + kRuns - 1) << "the newest is kept";
}

TEST(RunHistory, TheCompaniesARunFailedInFollowItsErrorOneFieldEach) {
  testing::TempDir dir;
  auto fs = CreateFileSystem();
  const std::string path = dir / "history.log";
  std::ofstream(path, std::ios::binary) << "2024-12-16 08:35:00\t5\t1\t0\t0\t0\tan older line\n";
  RunRecord failed = Record(1, "it failed");
  failed.failed_companies = {"Sur\\b.mdb", "tab\there.mdb"};
  AppendRunRecord(*fs, path, failed);
  EXPECT_TRUE(testing::ReadFile(path).ends_with("\tit failed\tSur\\b.mdb\ttab\\x09here.mdb\n"));
  const auto records = ReadRunHistory(*fs, path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].failed_companies.empty());
  EXPECT_EQ(records[0].error, "an older line");
  EXPECT_EQ(records[1].error, "it failed");
  EXPECT_EQ(records[1].failed_companies,
            (std::vector<std::string>{"Sur\\b.mdb", "tab\\x09here.mdb"}));
}

TEST(RunHistory, TimesAreLocalCalendarTexts) {
  EXPECT_EQ(HistoryTime(MakeDateTime(2024, 12, 16, 8, 5, 9, 999)), "2024-12-16 08:05:09");
}

}  // namespace
}  // namespace vorta
