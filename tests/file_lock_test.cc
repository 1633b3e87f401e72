#include "platform/file_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

TEST(FileLock, OneHolderAtATimeUntilItsObjectGoes) {
  testing::TempDir dir;
  const std::string path = dir / "run.lock";
  auto first = TryLockFile(path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TryLockFile(path), nullptr) << "a second holder in the same process";
  first.reset();
  EXPECT_NE(TryLockFile(path), nullptr);
}

TEST(FileLock, AFolderThatCannotHoldTheFileIsAnErrorNamingIt) {
  testing::TempDir dir;
  const std::string path = dir / "missing/run.lock";
  EXPECT_THAT([&] { TryLockFile(path); },
              ::testing::ThrowsMessage<Error>(::testing::HasSubstr(path)));
}

}  // namespace
}  // namespace vorta
