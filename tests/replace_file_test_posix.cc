// A replaced file is readable by every account whatever the umask of the
// process that wrote it: a monitoring agent reads the metrics file as its own
// user, while the service writes it under UMask=0027.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/replace_file.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using testing::ReadFile;
using testing::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ReplaceFile, IsReadableByAllUnderARestrictiveUmask) {
  TempDir dir;
  const std::string path = dir / "metrics.prom";
  const mode_t saved = ::umask(0077);
  ReplaceFileContents(path, "first\n");
  const mode_t created = ModeOf(path);
  ::chmod(path.c_str(), 0600);  // an earlier file of another mode is replaced too
  ReplaceFileContents(path, "second\n");
  ::umask(saved);
  EXPECT_EQ(created, 0644u);
  EXPECT_EQ(ModeOf(path), 0644u);
  EXPECT_EQ(ReadFile(path), "second\n");
}

}  // namespace
}  // namespace vorta
