#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace vorta::testing {
namespace {

TEST(TestUtil, CreatesAndQueriesARealSqliteFile) {
  TempDir dir;
  ExecSql(dir / "a.db", "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7);");
  EXPECT_EQ(QueryRows(dir / "a.db", "SELECT x FROM t"),
            (std::vector<std::vector<std::string>>{{"7"}}));
}

}  // namespace
}  // namespace vorta::testing
