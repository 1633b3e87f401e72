// The memory a run takes does not grow with the queue: the claimed rows are
// recorded, read back and retired a bounded piece at a time.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>

#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "tests/e2e_util.h"

namespace vorta::testing {
namespace {

// One run over a queue of 200,000 sales. Holding a map node and a journal
// text per claimed row took about 42 MiB at this length (and 167 MiB at a
// million rows); the run itself takes about 14 MiB whatever the length.
TEST(ClaimedRowsMemory, ARunOverALongQueueStaysWithinABoundOfItsOwn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory is no measure";
#else
  constexpr int kSales = 200000;
  constexpr long kBoundKiB = 28 * 1024;
  TestRoot root;
  root.AddCompany("a.mdb");
  root.SetSetting("a.mdb", kStoreCodeSetting, "001");
  root.SetSetting("a.mdb", KindInfo(ExportKind::kSales).switch_id, "1");
  root.Company("a.mdb",
               "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                   std::to_string(kSales) +
                   ") INSERT INTO Tbl_App_Saldos (Id, Total) SELECT i, i FROM k;"
                   "INSERT INTO tbl_web_acciones SELECT Id, 'Tbl_App_Saldos', 'Alta', 'N' "
                   "FROM Tbl_App_Saldos;");
  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(root.CompanyRows("a.mdb", "SELECT count(*) FROM tbl_web_acciones"),
            (std::vector<std::vector<std::string> >{{"0"}}));
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, kBoundKiB) << "peak RSS of the run, KiB";
#endif
}

}  // namespace
}  // namespace vorta::testing
