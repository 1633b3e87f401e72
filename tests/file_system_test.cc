#include "platform/file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include <string>

#include "base/error.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using testing::ListDir;
using testing::ReadFile;
using ::testing::StartsWith;
using testing::TempDir;
using ::testing::ThrowsMessage;

TEST(FileSystem, WritesATemporaryFileThatRenamesIntoPlaceButNeverOverAnother) {
  TempDir dir;
  auto fs = CreateFileSystem();
  std::string temp;
  auto file = fs->CreateTempFile(dir.path(), &temp);
  EXPECT_EQ(temp.rfind(dir.path() + testing::kSeparator, 0), 0u);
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
  const auto& texts = testing::kSystemTexts;
  EXPECT_THAT([&] { fs->CheckFolder(missing); },
              ThrowsMessage<Error>(AllOf(StartsWith(missing + ": "), HasSubstr(texts.no_file))));
  EXPECT_THAT([&] { fs->CreateTempFile(missing, &path); },
              ThrowsMessage<Error>(AllOf(StartsWith(missing + ": "), HasSubstr(texts.no_folder))));
  EXPECT_THAT([&] { fs->SyncFolder(missing); }, ThrowsMessage<Error>(HasSubstr(missing)));
  EXPECT_THAT([&] { fs->RenameNoReplace(dir / "x.tmp", dir / "x.xml"); },
              ThrowsMessage<Error>(HasSubstr(dir / "x.xml")));
  std::ofstream(dir / "plain.db") << "x";
  EXPECT_THAT(
      [&] { fs->CheckFolder(dir / "plain.db"); },
      ThrowsMessage<Error>(AllOf(StartsWith(dir / "plain.db: "), HasSubstr(texts.not_a_folder))));
}

TEST(FileSystem, KeepsTheStateFolderFiles) {
  TempDir dir;
  auto fs = CreateFileSystem();
  const std::string folder = dir / "a/b/c";
  fs->CreateFolders(folder);
  fs->CreateFolders(folder);  // existing: no failure
  EXPECT_EQ(fs->CanonicalPath(dir / "a/b/../b/./c"), fs->CanonicalPath(folder));
  EXPECT_TRUE(std::filesystem::path(fs->CanonicalPath(folder)).is_absolute());

  auto file = fs->CreateNewFile(folder + "/j");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(fs->CreateNewFile(folder + "/j"), nullptr) << "never over an existing file";
  file->Append("one\ntwo\ntorn");
  file->Sync();
  file->Close();
  EXPECT_TRUE(fs->Exists(folder + "/j"));
  EXPECT_FALSE(fs->Exists(folder + "/k"));
  EXPECT_EQ(fs->ListFolder(folder), std::vector<std::string>{"j"});

  auto append = fs->OpenForAppend(folder + "/j", 8);  // cuts "torn" off
  append->Append("three\n");
  append->Close();
  EXPECT_EQ(fs->ReadFile(folder + "/j", 100), "one\ntwo\nthree\n");
  EXPECT_THAT([&] { fs->ReadFile(folder + "/k", 100); },
              ThrowsMessage<Error>(HasSubstr(folder + "/k")));
}

TEST(FileSystem, ChecksFileNamesOfThisPlatform) {
  auto fs = CreateFileSystem();
  fs->CheckFileName("001_QOLT_Saldos_07032017090500000.xml");
  fs->CheckFileName(std::string(255, 'x'));
  EXPECT_THAT([&] { fs->CheckFileName(std::string(256, 'x')); },
              ThrowsMessage<Error>(HasSubstr("256")));
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view("a/b"),
                               std::string_view("a\0b", 3)}) {
    EXPECT_THROW(fs->CheckFileName(bad), Error) << bad;
  }
}

}  // namespace
}  // namespace vorta
