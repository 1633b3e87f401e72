// What only Windows asks of the file system: names Windows refuses, files
// held open by another program, paths in UTF-16.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using testing::ListDir;
using ::testing::StartsWith;
using testing::TempDir;
using ::testing::ThrowsMessage;

TEST(FileNamePrefixProblem, RefusesWhatWindowsRefusesInNames) {
  struct Case {
    std::string_view prefix;
    std::string_view problem;  // a piece of the reason; "" when accepted
  } cases[] = {
      {"001", ""},
      {"Tienda Año 1", ""},
      {"CONSOLA", ""},
      {"COM10", ""},
      {"NULO.1", ""},
      {"a/b", "path separator"},
      {"a\\b", "path separator"},
      {"a:b", "refuses the character"},
      {"a*", "refuses the character"},
      {"a?", "refuses the character"},
      {"\"a\"", "refuses the character"},
      {"<a>", "refuses the character"},
      {"a|b", "refuses the character"},
      {"a\tb", "refuses the character"},
      {"CON", "device"},
      {"con", "device"},
      {"NUL.001", "device"},
      {"Com1", "device"},
      {"LPT9 .x", "device"},
      {"COM\xC2\xB9", "device"},
      {"CONOUT$", "device"},
  };
  for (const Case& c : cases) {
    const std::string problem = FileNamePrefixProblem(c.prefix);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.prefix;
    } else {
      EXPECT_THAT(problem, HasSubstr(c.problem)) << c.prefix;
    }
  }
}

TEST(FileSystem, AFileHeldOpenElsewhereIsAnErrorNamingIt) {
  TempDir dir;
  auto fs = CreateFileSystem();
  std::string temp;
  fs->CreateTempFile(dir.path(), &temp)->Close();
  {
    const auto held = testing::HoldFileOpen(temp);
    EXPECT_THAT([&] { fs->RenameNoReplace(temp, dir / "a.xml"); },
                ThrowsMessage<Error>(HasSubstr("rename " + temp + " to " + (dir / "a.xml"))));
    EXPECT_THAT([&] { fs->Remove(temp); }, ThrowsMessage<Error>(HasSubstr("remove " + temp)));
  }
  // Once the other program lets go, the file publishes as usual.
  EXPECT_TRUE(fs->RenameNoReplace(temp, dir / "a.xml"));
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.xml"}));
}

TEST(FileSystem, AFolderThatRefusesNewFilesIsAnErrorNamingIt) {
  TempDir dir;
  const std::string outbox = dir / "out";
  // Everyone may do anything in the folder except add a file to it.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(D;;0x2;;;WD)(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool created = CreateDirectoryW(Widen(outbox).c_str(), &attributes);
  LocalFree(descriptor);
  ASSERT_TRUE(created);
  auto fs = CreateFileSystem();
  std::string temp;
  try {
    fs->CreateTempFile(outbox, &temp)->Close();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), AllOf(StartsWith(outbox + ": "), HasSubstr("(error 5)")));
    EXPECT_TRUE(ListDir(outbox).empty());
    return;
  }
  fs->Remove(temp);
  // Wine running as root writes where the folder's permissions say no.
  GTEST_SKIP() << "this system does not enforce the folder's permissions";
}

TEST(FileSystem, PathsWithAccentsReachTheDisk) {
  TempDir dir;
  const std::string folder = dir / "Bandeja Año ñ";
  ASSERT_TRUE(CreateDirectoryW(Widen(folder).c_str(), nullptr));
  auto fs = CreateFileSystem();
  fs->CheckFolder(folder);
  std::string temp;
  auto file = fs->CreateTempFile(folder, &temp);
  file->Append("x");
  file->Sync();
  file->Close();
  ASSERT_TRUE(fs->RenameNoReplace(temp, folder + "\\Exportación €.xml"));
  EXPECT_NE(GetFileAttributesW(Widen(folder + "\\Exportación €.xml").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace vorta
