#include "data/queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/date_time_format.h"
#include "base/error.h"
#include "db/connection_text.h"
#include "tests/schema.h"
#include "tests/test_layers.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using testing::ExecSql;
using testing::PinnedClock;
using testing::QueryRows;

constexpr std::string_view kNow = "07032017090500000";

class PendingQueueTest : public ::testing::Test {
 protected:
  PendingQueueTest() {
    ExecSql(db_path_, std::string("BEGIN;") + schema::kCompany + schema::kCompanyIndexes + R"sql(
      INSERT INTO Tbl_App_Saldos (Id, Factura) VALUES (1, 'F1'), (2, 'F2');
      INSERT INTO tbl_web_acciones VALUES
        (1, 'Tbl_App_Saldos', 'Alta', 'N'),
        (2, 'Tbl_App_Saldos', 'Cambio', 'N'),
        (2, 'Tbl_App_Saldos', 'Cambio', 'N'),
        (9, 'Tbl_App_Saldos', 'Baja', 'N'),
        (1, 'Tbl_App_Productos', 'Alta', 'N'),
        (1, 'Tbl_App_Clientes', 'Alta', 'N'),
        (2, 'Tbl_App_Saldos', 'Alta', 'EnP06032017100000000');
      COMMIT;)sql");
    connection_->Open();
    read_back_ = connection_->CreateQuery(std::string(ReadBackSql(ExportKind::kSales)),
                                          {{"B.Id", ColumnKind::kInteger},
                                           {"Factura", ColumnKind::kText, 255},
                                           {"A.Id", ColumnKind::kInteger},
                                           {"Accion", ColumnKind::kText, 255}});
  }

  Rows Queue() { return QueryRows(db_path_, "SELECT Id, Tabla, Status FROM tbl_web_acciones"); }

  // The read-back rows as "A.Id B.Id Factura Accion".
  std::vector<std::string> ReadBack(std::string_view stamp) {
    read_back_->Reopen({{"status", PendingQueue::ClaimedStatusOf(stamp)}});
    std::vector<std::string> rows;
    for (; !read_back_->AtEnd(); read_back_->Next()) {
      const Value data_id = read_back_->Get(0);
      rows.push_back(std::to_string(read_back_->Get(2).integer) + " " +
                     (data_id.null ? "null" : std::to_string(data_id.integer)) + " " +
                     std::string(read_back_->Get(1).text) + " " +
                     std::string(read_back_->Get(3).text));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  testing::TempDir dir_;
  std::string db_path_ = dir_ / "company.mdb";
  PinnedClock clock_;
  FormatSettings settings_;
  DateTimePattern stamp_pattern_{kStampPattern, settings_};
  std::unique_ptr<Connection> connection_ =
      testing::CreateConnection("Data Source=" + db_path_ + ";");
  std::unique_ptr<Query> read_back_;
  PendingQueue queue_{*connection_, clock_, stamp_pattern_};
};

TEST_F(PendingQueueTest, ClaimsReadsAndDeletesOnlyTheWaitingRowsOfItsKind) {
  EXPECT_TRUE(queue_.AnyWaiting(ExportKind::kSales));
  const std::string stamp = queue_.NextStamp();
  EXPECT_EQ(stamp, kNow);
  EXPECT_EQ(queue_.Claim(ExportKind::kSales, stamp), 4);
  EXPECT_FALSE(queue_.AnyWaiting(ExportKind::kSales));
  EXPECT_TRUE(queue_.AnyWaiting(ExportKind::kProducts));
  // Queued after the claim: left for the next run.
  ExecSql(db_path_, "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'Cambio', 'N')");
  const std::string claimed = "EnP" + stamp;
  EXPECT_EQ(Queue(), (Rows{{"1", "Tbl_App_Saldos", claimed},
                           {"2", "Tbl_App_Saldos", claimed},
                           {"2", "Tbl_App_Saldos", claimed},
                           {"9", "Tbl_App_Saldos", claimed},
                           {"1", "Tbl_App_Productos", "N"},
                           {"1", "Tbl_App_Clientes", "N"},
                           {"2", "Tbl_App_Saldos", "EnP06032017100000000"},
                           {"1", "Tbl_App_Saldos", "N"}}));
  // Two rows for sale 2 give two records; sale 9 no longer exists.
  EXPECT_EQ(ReadBack(stamp), (std::vector<std::string>{"1 1 F1 Alta", "2 2 F2 Cambio",
                                                       "2 2 F2 Cambio", "9 null  Baja"}));

  queue_.DeleteClaimed(ExportKind::kSales, stamp);
  EXPECT_EQ(Queue(), (Rows{{"1", "Tbl_App_Productos", "N"},
                           {"1", "Tbl_App_Clientes", "N"},
                           {"2", "Tbl_App_Saldos", "EnP06032017100000000"},
                           {"1", "Tbl_App_Saldos", "N"}}));
}

TEST_F(PendingQueueTest, WithNothingWaitingTheClaimChangesNothing) {
  ExecSql(db_path_, "DELETE FROM tbl_web_acciones WHERE Status = 'N' AND Tabla = 'Tbl_App_Saldos'");
  const Rows before = Queue();
  EXPECT_FALSE(queue_.AnyWaiting(ExportKind::kSales));
  EXPECT_EQ(queue_.Claim(ExportKind::kSales, queue_.NextStamp()), 0);
  EXPECT_EQ(Queue(), before);
}

TEST_F(PendingQueueTest, ANewClaimNeverTakesTheStampOfRowsAnEarlierRunLeftClaimed) {
  // The clock went back (end of daylight saving): "now" and the next
  // millisecond are stamps an interrupted run left on sales rows.
  ExecSql(db_path_, R"sql(
    INSERT INTO tbl_web_acciones VALUES
      (5, 'Tbl_App_Saldos', 'Alta', 'EnP07032017090500000'),
      (6, 'Tbl_App_Saldos', 'Alta', 'EnP07032017090500001'),
      (7, 'Tbl_App_Productos', 'Alta', 'EnP07032017090500002');
  )sql");
  std::vector<std::string> refused;
  std::string stamp;
  for (;;) {
    stamp = queue_.NextStamp();
    if (queue_.Claim(ExportKind::kSales, stamp)) break;
    refused.push_back(stamp);
  }
  EXPECT_EQ(refused, (std::vector<std::string>{"07032017090500000", "07032017090500001"}));
  EXPECT_EQ(stamp, "07032017090500002");  // a products row with it is no conflict
  queue_.DeleteClaimed(ExportKind::kSales, stamp);
  EXPECT_EQ(QueryRows(db_path_, "SELECT Id, Status FROM tbl_web_acciones WHERE Id >= 5"),
            (Rows{{"5", "EnP07032017090500000"},
                  {"6", "EnP07032017090500001"},
                  {"7", "EnP07032017090500002"}}));
}

TEST_F(PendingQueueTest, StampsOfOneRunNeverRepeatThoughTheClockStandsStill) {
  EXPECT_EQ(queue_.NextStamp(), "07032017090500000");
  EXPECT_EQ(queue_.NextStamp(), "07032017090500001");
  clock_.now = MakeDateTime(2017, 3, 7, 9, 0, 0, 0);  // set back
  EXPECT_EQ(queue_.NextStamp(), "07032017090500002");
}

TEST_F(PendingQueueTest, CountsAClaimsRowsAndSettlesThemById) {
  ExecSql(db_path_, R"sql(
    INSERT INTO tbl_web_acciones VALUES (NULL, 'Tbl_App_Saldos', NULL, 'N');
    INSERT INTO tbl_web_acciones VALUES (3, 'Tbl_App_Saldos', 'Alta', 'N');
  )sql");
  const std::string stamp = queue_.NextStamp();
  ASSERT_EQ(queue_.Claim(ExportKind::kSales, stamp), 6);
  EXPECT_EQ(queue_.ClaimedRows(ExportKind::kSales, stamp),
            (RowCounts{{{std::nullopt, std::nullopt}, 1},
                       {{1, "Alta"}, 1},
                       {{2, "Cambio"}, 2},
                       {{3, "Alta"}, 1},
                       {{9, "Baja"}, 1}}));

  int64_t deleted = 0;
  for (const std::optional<int64_t> id : {std::optional<int64_t>(2), std::optional<int64_t>()}) {
    deleted += queue_.DeleteClaimedId(ExportKind::kSales, stamp, id);
  }
  int64_t requeued = 0;
  for (const int64_t id : {1, 9})
    requeued += queue_.RequeueClaimedId(ExportKind::kSales, stamp, id);
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(requeued, 2);
  EXPECT_EQ(QueryRows(db_path_,
                      "SELECT Id, Status FROM tbl_web_acciones "
                      "WHERE Tabla = 'Tbl_App_Saldos' ORDER BY Status, Id"),
            (Rows{{"2", "EnP06032017100000000"}, {"3", "EnP" + stamp}, {"1", "N"}, {"9", "N"}}));
}

TEST_F(PendingQueueTest, RefusesAStampThatIsNotSeventeenDigits) {
  const Rows before = Queue();
  for (std::string_view stamp : {"", "0703201709050000", "070320170905000000",
                                 "0703201709050000' or '1'='1", "07032017 90500000"}) {
    EXPECT_THROW(queue_.DeleteClaimed(ExportKind::kSales, stamp), Error) << stamp;
    EXPECT_THROW(PendingQueue::ClaimedStatusOf(stamp), Error) << stamp;
  }
  EXPECT_EQ(Queue(), before);
}

// A parsed stamp as text: its time, "no time", or "not a stamp".
std::string StampText(std::string_view text) {
  const std::optional<ClaimStamp> stamp = ParseClaimStamp(text);
  if (!stamp) return "not a stamp";
  if (!stamp->time) return "no time";
  const DateTimeParts p = SplitDateTime(*stamp->time);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.millisecond);
  return out;
}

TEST(ClaimStamp, IsSeventeenDigitsThatMayOrMayNotSpellALocalTime) {
  const struct {
    std::string_view text;
    std::string_view parsed;
  } kCases[] = {
      {"07032017090500123", "2017-03-07 09:05:00.123"},
      {"31122024235959999", "2024-12-31 23:59:59.999"},
      {"01010100000000000", "0100-01-01 00:00:00.000"},
      {"00000000000000000", "no time"},  // day 00
      {"07132017090500000", "no time"},  // month 13
      {"07032017240000000", "no time"},  // hour 24
      {"07032017096000000", "no time"},  // minute 60
      {"07032017090560000", "no time"},  // second 60
      {"", "not a stamp"},
      {"0703201709050000", "not a stamp"},
      {"070320170905000000", "not a stamp"},
      {"0703201709050000x", "not a stamp"},
      {"07032017 90500000", "not a stamp"},
      {"-7032017090500000", "not a stamp"},
      {"EnP07032017090500", "not a stamp"},
  };
  for (const auto& c : kCases) EXPECT_EQ(StampText(c.text), c.parsed) << c.text;
}

TEST(ClaimStamp, IsWhatFollowsTheClaimedPrefixOfAStatus) {
  EXPECT_EQ(ClaimedStatus("07032017090500123"), "EnP07032017090500123");
  EXPECT_EQ(StampOfStatus("EnP07032017090500123"), "07032017090500123");
  EXPECT_EQ(StampOfStatus("EnPx"), "x");
  EXPECT_EQ(StampOfStatus("N"), std::nullopt);
  EXPECT_EQ(StampOfStatus("enp07032017090500123"), std::nullopt);
}

// The claimed rows one Id at a time, on every database layer: in order of
// Id, the rows of one Id together (whatever order the database gives them
// in), from the first or after an Id, and the rows of no Id alone.
class ClaimedIdsOnLayers : public ::testing::TestWithParam<testing::TestLayer> {};

TEST_P(ClaimedIdsOnLayers, ReadsTheClaimedRowsOneIdAtATimeInOrderOfId) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  testing::TempDir dir;
  const std::string company = dir / "empresa.mdb";
  ExecSql(company, std::string(schema::kCompany) + R"sql(;
    INSERT INTO tbl_web_acciones VALUES
      (30, 'Tbl_App_Saldos', 'Cambio', 'N'), (7, 'Tbl_App_Saldos', 'Alta', 'N'),
      (NULL, 'Tbl_App_Saldos', 'Alta', 'N'), (30, 'Tbl_App_Saldos', 'Alta', 'N'),
      (7, 'Tbl_App_Saldos', NULL, 'N'), (30, 'Tbl_App_Saldos', 'Cambio', 'N'),
      (NULL, 'Tbl_App_Saldos', NULL, 'N'), (-4, 'Tbl_App_Saldos', 'Baja', 'N'),
      (8, 'Tbl_App_Productos', 'Alta', 'N'), (7, 'Tbl_App_Saldos', 'Alta', 'N');
  )sql");
  testing::LayerStore store(GetParam());
  store.Publish(dir.path());
  const std::unique_ptr<Database> database = store.CreateDatabase();
  const std::unique_ptr<Connection> connection = database->CreateConnection(
      DeclaredConnectionText(company, GetParam() == testing::TestLayer::kAccessOdbc ? "" : "pw"));
  PinnedClock clock;
  FormatSettings settings;
  DateTimePattern stamp_pattern{kStampPattern, settings};
  PendingQueue queue(*connection, clock, stamp_pattern);
  const std::string stamp = queue.NextStamp();
  ASSERT_EQ(queue.Claim(ExportKind::kSales, stamp), 9);

  const RowCounts of_no_id{{{std::nullopt, std::nullopt}, 1}, {{std::nullopt, "Alta"}, 1}};
  const std::vector<RowCounts> by_id = {{{{-4, "Baja"}, 1}},
                                        {{{7, std::nullopt}, 1}, {{7, "Alta"}, 2}},
                                        {{{30, "Alta"}, 1}, {{30, "Cambio"}, 2}}};
  std::vector<RowCounts> read;
  queue.OpenClaimedIds(ExportKind::kSales, stamp);
  for (RowCounts rows; queue.NextClaimedId(&rows);) read.push_back(rows);
  // The rows of no Id come first or last, as the database orders nulls.
  ASSERT_EQ(read.size(), 4u);
  if (read.front() == of_no_id) {
    read.erase(read.begin());
  } else {
    EXPECT_EQ(read.back(), of_no_id);
    read.pop_back();
  }
  EXPECT_EQ(read, by_id);
  EXPECT_EQ(queue.ClaimedRowsOfNoId(ExportKind::kSales, stamp), of_no_id);

  read.clear();
  queue.OpenClaimedIds(ExportKind::kSales, stamp, 6);
  for (RowCounts rows; queue.NextClaimedId(&rows);) read.push_back(rows);
  EXPECT_EQ(read, std::vector<RowCounts>(by_id.begin() + 1, by_id.end()));

  // A read ended early, then every row of one Id deleted and another's put back.
  queue.OpenClaimedIds(ExportKind::kSales, stamp, -5);
  RowCounts first;
  ASSERT_TRUE(queue.NextClaimedId(&first));
  EXPECT_EQ(first, by_id[0]);
  queue.CloseClaimedIds();
  EXPECT_EQ(queue.DeleteClaimedId(ExportKind::kSales, stamp, 7), 3);
  EXPECT_EQ(queue.RequeueClaimedId(ExportKind::kSales, stamp, std::nullopt), 2);
  RowCounts left;
  for (const RowCounts& rows : {by_id[0], by_id[2]}) left.insert(rows.begin(), rows.end());
  EXPECT_EQ(queue.ClaimedRows(ExportKind::kSales, stamp), left);
}

INSTANTIATE_TEST_SUITE_P(Layers, ClaimedIdsOnLayers, ::testing::ValuesIn(testing::kAllTestLayers),
                         testing::LayerParamName());

}  // namespace
}  // namespace vorta
