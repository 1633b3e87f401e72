// The program as it ships (vorta-xml, not the tests' vorta-xml-crash-points):
// it exports the demo store, logs each file it publishes and ignores the
// tests' crash-point setting, which it has no code for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

TEST(Smoke, TheShippedProgramExportsTheDemoStoreWithoutCrashPoints) {
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_EQ(RunProcess(StoreGenBinary(), {"--root", root, "--demo"}, CurrentEnvironment(),
                       kNullDevice, kNullDevice),
            0);
  std::vector<std::string> env;
  for (std::string& item : CurrentEnvironment()) {
    if (!item.starts_with("VORTA_")) env.push_back(std::move(item));
  }
  env.push_back("VORTA_ROOT=" + root);
  env.push_back("VORTA_STATE_DIR=" + (dir / "state"));
  env.push_back("VORTA_DATABASE=sqlite");
  env.push_back("VORTA_TEST_CRASH_AT=claimed:1");
  EXPECT_EQ(RunProcess(ShippedBinary(), {}, env, dir / "out.txt", dir / "err.txt"), 0)
      << ReadFile(dir / "err.txt");
  const std::string outbox =
      root + kSeparator + "QOLT_Nodaris_2" + kSeparator + "Bandeja_De_Salida";
  const std::vector<std::string> files = ListDir(outbox);
  EXPECT_GT(files.size(), 1u);
  const std::string log =
      root + kSeparator + "QOLT_Nodaris_2" + kSeparator + "Db" + kSeparator + "QOLT_Nodaris.mdb";
  EXPECT_EQ(QueryRows(log, "select count(*) from tbl_app_log where \"Desc\" like '% -- Archivo %'"),
            (std::vector<std::vector<std::string>>{{std::to_string(files.size())}}));
}

}  // namespace
}  // namespace vorta::testing
