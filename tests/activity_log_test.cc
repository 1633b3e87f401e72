/*
 * Runs the activity log against a real database file and reads the stored rows back through a
 * separate query by path. A pinned clock fixes the time prefix, so whole lines can be compared.
 * The fixture builds its members first, then SetUp creates the tables, and only then may a test
 * append.
 */
#include "data/activity_log.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "db/connection_text.h"
#include "tests/schema.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ExecSql(path_, schema::kDataCenter); }

  std::vector<std::vector<std::string>> Rows() {
    return QueryRows(path_, "SELECT Id, \"Desc\" FROM tbl_app_log ORDER BY Id");
  }

  TempDir dir_;
  std::string path_ = dir_ / "dc.mdb";
  FormatSettings format_;
  DateTimePattern prefix_{kLogPrefixPattern, format_};
  // One millisecond before 09:06, so the expected "09:05" also shows that the prefix drops the
  // seconds and does not round them up.
  PinnedClock clock_{MakeDateTime(2017, 3, 7, 9, 5, 59, 999)};
  std::unique_ptr<Connection> connection_ = CreateConnection(DeclaredConnectionText(path_, "pw"));
  // Declared last because it is built from the connection, clock and prefix above; members are
  // also destroyed in reverse, so the log goes first.
  ActivityLog log_{*connection_, clock_, prefix_};
};

TEST_F(ActivityLogTest, EachAppendIsARowVisibleAtOnceWithTheTimePrefix) {
  log_.Append(" -- Archivo 001_QOLT_Saldos_07032017090559999.xmlCreado.");
  // Another connection sees the row while the log's connection stays open.
  EXPECT_EQ(
      Rows(),
      (std::vector<std::vector<std::string>>{
          {"1", "07/Mar/2017 09:05 -- Archivo 001_QOLT_Saldos_07032017090559999.xmlCreado."}}));
  log_.Append(" -- second");
  const auto rows = Rows();
  // Stops the test here when the second row is absent, since the next line indexes it.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "07/Mar/2017 09:05 -- second"}));
}

TEST_F(ActivityLogTest, LongLinesAreCutTo255CharactersWithoutSplittingOne) {
  // 17 prefix characters + 237 ASCII + a 2-byte character at position 255 fits;
  // the next one does not.
  const std::string event = std::string(237, 'x') + "\xC3\xA9\xC3\xA9tail";
  log_.Append(event);
  const std::string stored = Rows()[0][1];
  EXPECT_EQ(stored, "07/Mar/2017 09:05" + std::string(237, 'x') + "\xC3\xA9");
}

TEST_F(ActivityLogTest, MissingLogTableIsAnError) {
  ExecSql(path_, "DROP TABLE tbl_app_log;");
  EXPECT_THROW(log_.Append(" -- x"), Error);
}

}  // namespace
}  // namespace vorta::testing
