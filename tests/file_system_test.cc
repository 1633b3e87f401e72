#include "platform/file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/error.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using ::testing::HasSubstr;
using testing::ListDir;
using testing::ReadFile;
using testing::TempDir;
using ::testing::ThrowsMessage;

TEST(FileSystem, WritesATemporaryFileThatRenamesIntoPlaceButNeverOverAnother) {
  TempDir dir;
  auto fs = CreateFileSystem();
  std::string temp;
  auto file = fs->CreateTempFile(dir.path(), &temp);
  EXPECT_EQ(temp.rfind(dir.path() + "/", 0), 0u);
  EXPECT_FALSE(temp.ends_with(".xml"));
  const std::string big(200 * 1024, 'x');  // larger than the buffer
  file->Append("<a>");
  file->Append(big);
  file->Append("</a>");
  file->Sync();
  file->Close();

  std::string other;
  fs->CreateTempFile(dir.path(), &other)->Close();
  ASSERT_TRUE(fs->RenameNoReplace(other, dir / "a.xml"));
  EXPECT_FALSE(fs->RenameNoReplace(temp, dir / "a.xml"));
  EXPECT_EQ(ReadFile(dir / "a.xml"), "");
  ASSERT_TRUE(fs->RenameNoReplace(temp, dir / "b.xml"));
  fs->SyncFolder(dir.path());
  EXPECT_EQ(ReadFile(dir / "b.xml"), "<a>" + big + "</a>");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.xml", "b.xml"}));

  fs->Remove(dir / "a.xml");
  fs->Remove(dir / "a.xml");  // already gone: no failure
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"b.xml"}));
}

TEST(FileSystem, FailuresNameThePath) {
  TempDir dir;
  auto fs = CreateFileSystem();
  std::string path;
  const std::string missing = dir / "missing";
  EXPECT_THAT([&] { fs->CheckFolder(missing); },
              ThrowsMessage<Error>(missing + ": No such file or directory"));
  EXPECT_THAT([&] { fs->CreateTempFile(missing, &path); },
              ThrowsMessage<Error>(missing + ": No such file or directory"));
  EXPECT_THAT([&] { fs->SyncFolder(missing); }, ThrowsMessage<Error>(HasSubstr(missing)));
  EXPECT_THAT([&] { fs->RenameNoReplace(dir / "x.tmp", dir / "x.xml"); },
              ThrowsMessage<Error>(HasSubstr(dir / "x.xml")));
  std::ofstream(dir / "plain.db") << "x";
  EXPECT_THAT([&] { fs->CheckFolder(dir / "plain.db"); },
              ThrowsMessage<Error>(dir / "plain.db: Not a directory"));
}

}  // namespace
}  // namespace vorta
