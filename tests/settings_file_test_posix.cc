// The settings file on POSIX: a password in a file every account may read is
// refused, naming the file and never the password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/e2e_util.h"

namespace vorta::testing {
namespace {

TEST(SettingsFile, APasswordInAFileEveryAccountMayReadIsRefused) {
  TestRoot root;
  const std::string settings = root.path() + "/vorta-xml";
  std::ofstream(settings) << "VORTA_DC_PASSWORD='s3cr$t'\n";
  ASSERT_EQ(::chmod(settings.c_str(), 0644), 0);
  const RunResult open = RunVorta(root, {}, {"--settings", settings, "status"});
  EXPECT_EQ(open.exit_code, 1);
  EXPECT_EQ(open.stderr_text, "QOLT Vorta XML: settings file " + settings +
                                  ": holds a password but every account may read it; allow only "
                                  "its owner (chmod 0600)\n");
  ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
  EXPECT_EQ(RunVorta(root, {}, {"--settings", settings, "status"}).exit_code, 0);
  const RunResult fifo = RunVorta(root, {}, {"--settings", "/dev/null", "status"});
  EXPECT_EQ(fifo.stderr_text, "QOLT Vorta XML: settings file /dev/null: not a regular file.\n");
}

}  // namespace
}  // namespace vorta::testing
