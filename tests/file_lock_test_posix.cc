// The lock of a process that dies is released by the system. On Windows the
// end-to-end recovery tests show the same: every run after a crashed or
// killed one takes the run lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_lock.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

TEST(FileLock, TheSystemReleasesTheLockOfAProcessThatDies) {
  testing::TempDir dir;
  const std::string path = dir / "run.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Holds the lock, says so, and is killed without releasing it.
    auto lock = TryLockFile(path);
    const char byte = lock != nullptr ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_EQ(TryLockFile(path), nullptr);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_NE(TryLockFile(path), nullptr);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace vorta
