// The claimed rows of a claim journal, recorded in pieces: read back whole,
// a run ended between two pieces, and a journal of an earlier version that
// recorded them in one record; the memory of a run over a long queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "data/claim_journal.h"
#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "platform/crash_point.h"
#include "platform/file_system.h"
#include "tests/e2e_util.h"

namespace vorta::testing {
namespace {

namespace fs = std::filesystem;

// CRC-32 as zlib computes it: what a journal record ends with.
uint32_t PiecesCrc(std::string_view data) {
  uint32_t crc = 0xFFFFFFFF;
  for (char c : data) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFF;
}

std::vector<std::string> PiecesLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The journal at `path` as an earlier version wrote it: its pieces of
// claimed rows joined into one record "R".
void JoinPieces(const std::string& path) {
  std::string joined = "R";
  std::string out;
  bool written = false;
  for (const std::string& line : PiecesLines(path)) {
    const char type = line[0];
    if (type != 'P' && type != 'R') {
      out += line + "\n";
      continue;
    }
    joined += line.substr(1, line.rfind(' ') - 1);
    if (type != 'R') continue;
    char crc[16];
    std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(PiecesCrc(joined)));
    out += joined + crc;
    written = true;
  }
  ASSERT_TRUE(written) << path;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

size_t CountOfType(const std::string& path, char type) {
  size_t count = 0;
  for (const std::string& line : PiecesLines(path)) count += !line.empty() && line[0] == type;
  return count;
}

class ClaimedPiecesTest : public ::testing::Test {
 protected:
  ClaimHeader Header() const {
    return {"/data/empresa.mdb", ExportKind::kSales, "07032017090500000", "001",
            "/data/out/",        "/state/run.lock",  std::nullopt};
  }

  // 2,500 rows in 2,401 triples: three pieces.
  static RowCounts Rows() {
    RowCounts rows{{{std::nullopt, std::nullopt}, 2}, {{std::nullopt, "Alta"}, 1}};
    for (int64_t id = 1; id <= 2398; ++id) rows[{id, id % 7 == 0 ? "Baja" : "Alta"}] = 1;
    rows[{5, "Cambio %"}] = 99;
    return rows;
  }

  TempDir dir_;
  std::string state_ = dir_ / "state";
  std::unique_ptr<FileSystem> fs_ = CreateFileSystem();
};

// Read back in pieces or joined in one record, the rows are the same; the
// set is known only once its last piece is whole.
TEST_F(ClaimedPiecesTest, ReadBackWholeOnlyWithTheirLastPiece) {
  auto journal = ClaimJournal::Create(*fs_, state_, Header());
  ASSERT_NE(journal, nullptr);
  const std::string path = journal->path();
  journal->AddClaimed(Rows());
  journal->EndClaimed();
  journal.reset();
  EXPECT_EQ(CountOfType(path, 'P'), 2u);
  EXPECT_EQ(CountOfType(path, 'R'), 1u);
  const JournalContents read = ReadJournal(*fs_, path);
  ASSERT_TRUE(read.claimed.has_value());
  EXPECT_EQ(read.claimed->rows, 2500);
  EXPECT_EQ(ReadClaimedRows(*fs_, *read.claimed), Rows());

  // A copy into another journal holds the same rows.
  ClaimHeader other = Header();
  other.stamp = "07032017090500001";
  auto copy = ClaimJournal::Create(*fs_, state_, other);
  copy->RecordClaimed(*read.claimed);
  EXPECT_EQ(ReadClaimedRows(*fs_, *ReadJournal(*fs_, copy->path()).claimed), Rows());

  const std::string whole = ReadFile(path);
  const size_t last = whole.rfind('\n', whole.size() - 2) + 1;
  for (const size_t cut : {last, last + 20}) {
    SCOPED_TRACE(cut);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
    const JournalContents cut_short = ReadJournal(*fs_, path);
    EXPECT_FALSE(cut_short.claimed.has_value());
    EXPECT_EQ(cut_short.torn, cut != last);
    EXPECT_EQ(cut_short.whole_size, last);
  }

  std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
  JoinPieces(path);
  EXPECT_EQ(CountOfType(path, 'P'), 0u);
  const JournalContents joined = ReadJournal(*fs_, path);
  ASSERT_TRUE(joined.claimed.has_value());
  EXPECT_EQ(joined.claimed->rows, 2500);
  EXPECT_EQ(ReadClaimedRows(*fs_, *joined.claimed), Rows());
}

// A piece that does not read as it did when the journal was read.
TEST_F(ClaimedPiecesTest, PiecesChangedSinceTheJournalWasReadAreAnError) {
  auto journal = ClaimJournal::Create(*fs_, state_, Header());
  journal->AddClaimed(Rows());
  journal->EndClaimed();
  const std::string path = journal->path();
  journal.reset();
  const JournalContents read = ReadJournal(*fs_, path);
  std::string text = ReadFile(path);
  text[read.claimed->begin + 4] ^= 0x01;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  EXPECT_THAT([&] { ReadClaimedRows(*fs_, *read.claimed); },
              ::testing::ThrowsMessage<Error>(
                  ::testing::HasSubstr("claim journal " + path + ": its claimed rows")));
}

// ---- End to end ------------------------------------------------------------

constexpr int kSales = 8000;

// A company whose queue holds `sales` sales, Ids 1 to `sales`, made by
// SQLite itself (a recursive count), which takes a moment at any length.
void AddQueuedSales(TestRoot& root, int sales) {
  const std::string ids =
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
      std::to_string(sales) + ") ";
  root.AddCompany("a.mdb");
  for (const auto& [id, value] : {std::pair{kStoreCodeSetting, "001"},
                                  std::pair{KindInfo(ExportKind::kSales).switch_id, "1"}}) {
    root.SetSetting("a.mdb", id, value);
  }
  root.Company("a.mdb", ids + "INSERT INTO Tbl_App_Saldos (Id, Total) SELECT i, i FROM k;" + ids +
                            "INSERT INTO tbl_web_acciones SELECT i, 'Tbl_App_Saldos', 'Alta', 'N' "
                            "FROM k;");
}

std::vector<std::string> JournalsOf(const TestRoot& root) {
  std::vector<std::string> journals;
  if (!fs::exists(root.StateDir())) return journals;
  for (const auto& entry : fs::recursive_directory_iterator(root.StateDir())) {
    if (entry.path().extension() == ".journal") journals.push_back(entry.path().string());
  }
  return journals;
}

// Every sale in exactly one file of the outbox, each file logged once, the
// queue empty and no journal left.
void ExpectEverySaleOnce(const TestRoot& root, int sales) {
  std::map<int, int> published;
  const std::regex sale("<S><Accion>[^<]*</Accion><I>([0-9]+)</I>");
  for (const std::string& name : root.OutboxFiles()) {
    const std::string xml = ReadFile(JoinPath(root.Outbox(), name));
    for (std::sregex_iterator it(xml.begin(), xml.end(), sale), end; it != end; ++it) {
      ++published[std::stoi((*it)[1])];
    }
  }
  EXPECT_EQ(published.size(), static_cast<size_t>(sales));
  EXPECT_EQ(std::count_if(published.begin(), published.end(),
                          [](const auto& id) { return id.second != 1; }),
            0);
  std::vector<std::string> logged;
  for (const std::string& line : root.LogLines()) {
    const size_t at = line.find(" -- Archivo ");
    if (at != std::string::npos)
      logged.push_back(line.substr(at + 12, line.rfind("Creado.") - at - 12));
  }
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, root.OutboxFiles());
  EXPECT_EQ(root.CompanyRows("a.mdb", "SELECT count(*) FROM tbl_web_acciones"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_TRUE(JournalsOf(root).empty());
}

class ClaimedPiecesRun : public ::testing::TestWithParam<TestLayer> {};

// A run ended between two pieces leaves some of them, the last torn: the
// claim has no claimed rows recorded, as when it ended before recording any,
// so the next run puts them all back and exports them.
TEST_P(ClaimedPiecesRun, ARunEndedBetweenPiecesIsRecoveredAsOneThatRecordedNone) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  AddQueuedSales(root, kSales);
  ASSERT_EQ(RunVorta(root, {"VORTA_TEST_CRASH_AT=rows_piece_written:7"}).exit_code,
            kCrashExitStatus);
  const std::vector<std::string> journals = JournalsOf(root);
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_GE(CountOfType(journals[0], 'P'), 1u) << "pieces reached the disk";
  EXPECT_EQ(CountOfType(journals[0], 'R'), 0u);
  auto files = CreateFileSystem();
  EXPECT_FALSE(ReadJournal(*files, journals[0]).claimed.has_value());

  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectEverySaleOnce(root, kSales);
  EXPECT_THAT(root.LogLines(), ::testing::Contains(::testing::HasSubstr(
                                   "0 filas ya publicadas eliminadas, " + std::to_string(kSales) +
                                   " filas devueltas a la cola.")));
}

// An earlier version's journal, its claimed rows in one record, of a run
// ended after some of its files were published.
TEST_P(ClaimedPiecesRun, AJournalWithTheClaimedRowsInOneRecordIsRecovered) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  AddQueuedSales(root, 2500);
  ASSERT_EQ(RunVorta(root, {"VORTA_TEST_CRASH_AT=logged:3"}).exit_code, kCrashExitStatus);
  const std::vector<std::string> journals = JournalsOf(root);
  ASSERT_EQ(journals.size(), 1u);
  ASSERT_EQ(CountOfType(journals[0], 'P'), 2u);
  JoinPieces(journals[0]);
  ASSERT_EQ(CountOfType(journals[0], 'P'), 0u);

  const RunResult next = RunVorta(root);
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectEverySaleOnce(root, 2500);
}

INSTANTIATE_TEST_SUITE_P(Layers, ClaimedPiecesRun, ::testing::ValuesIn(kAllTestLayers),
                         LayerParamName());

// A long claim ended after some of its files were published settles with a
// statement per run of Ids decided alike, not one per Id (each of which
// read the claim's rows again: about 14 s at 20,000 rows, growing with the
// square of the claim).
TEST(ClaimedRowsSettle, ALongClaimPartlyPublishedSettlesWithAStatementPerRunOfIds) {
  constexpr int kLongClaim = 20000;
  TestRoot root;
  AddQueuedSales(root, kLongClaim);
  ASSERT_EQ(RunVorta(root, {"VORTA_TEST_CRASH_AT=logged:3"}).exit_code, kCrashExitStatus);
  const RunResult next = RunVorta(root, {}, {"--verbose"});
  ASSERT_EQ(next.exit_code, 0) << next.stderr_text;
  ExpectEverySaleOnce(root, kLongClaim);
  std::smatch statements;
  const std::string output = next.stdout_text + next.stderr_text;
  ASSERT_TRUE(
      std::regex_search(output, statements, std::regex("a\\.mdb: [^\\n]*, ([0-9]+) statements\\n")))
      << output;
  // Exporting the rows put back takes a few hundred (a batch of 100 sales
  // reads its lines with one); per Id the settling alone took 19,000 more.
  EXPECT_LT(std::stoi(statements[1].str()), 2000) << output;
}

#ifndef _WIN32
// One run over a queue of 200,000 sales. Holding a map node and a journal
// text per claimed row took about 42 MiB at this length (and 167 MiB at a
// million rows); the run itself takes about 14 MiB whatever the length.
// (Peak resident memory of the run, the only child.)
TEST(ClaimedRowsMemory, ARunOverALongQueueStaysWithinABoundOfItsOwn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory is not the program's";
#endif
  constexpr int kLongQueue = 200000;
  constexpr long kBoundKiB = 28 * 1024;
  TestRoot root;
  AddQueuedSales(root, kLongQueue);
  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(root.CompanyRows("a.mdb", "SELECT count(*) FROM tbl_web_acciones"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, kBoundKiB) << "peak RSS of the run, KiB";
}
#endif

}  // namespace
}  // namespace vorta::testing
