// What only Windows asks of the file system: names Windows refuses, files
// held open by another program, paths in UTF-16.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using ::testing::HasSubstr;
using testing::ListDir;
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
