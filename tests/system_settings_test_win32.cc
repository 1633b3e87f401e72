// The settings on Windows: real C:\ paths with backslashes, and settings.txt
// in the state folder beside the environment.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/system_settings.h"
#include "platform/wide_text.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

TEST(SystemSettings, MapsFixedPathsToTheRealDriveOrUnderTheRoot) {
  // The root is left at its default here, and the paths then start at drive C.
  SystemSettings settings;
  EXPECT_EQ(settings.MapPath(kPosDefaultDatabase), "C:\\QOLT_Tendaro_5\\QOLT_Tendaro.mdb");
  EXPECT_EQ(settings.MapPath(kOutboxFolder), "C:\\QOLT_Nodaris_2\\Bandeja_De_Salida\\");
  // No trailing separator, a backslash and a forward slash must all join the same way: "D:\store/"
  // also ends up as "D:\store\" before the first folder.
  for (const std::string root : {"D:\\store", "D:\\store\\", "D:\\store/"}) {
    settings.root = root;
    EXPECT_EQ(settings.MapPath(kDataCenterDatabase),
              "D:\\store\\QOLT_Nodaris_2\\Db\\QOLT_Nodaris.mdb")
        << root;
  }
  settings.root = "D:\\store";
  EXPECT_EQ(settings.CompanyDatabasePath("Tienda Año\\datos.mdb"),
            "D:\\store\\QOLT_Tendaro_5\\Tienda Año\\datos.mdb");
}

// Sets (or with nullptr, removes) an environment variable of this process.
void SetVariable(const char* name, const char* value) {
  // A null value makes SetEnvironmentVariableW delete the variable. The temporary wide strings
  // live until the call returns, so their c_str() pointers stay valid.
  SetEnvironmentVariableW(Widen(name).c_str(), value ? Widen(value).c_str() : nullptr);
}

// A state folder holding settings.txt, named by VORTA_STATE_DIR while the
// fixture lives; no other VORTA_ variable is set.
class SettingsFileTest : public ::testing::Test {
 protected:
  SettingsFileTest() {
    // The environment wins over settings.txt, so a value inherited from the shell would hide what
    // a test writes to the file.
    for (const char* name : {"VORTA_ROOT", "VORTA_POS_PASSWORD", "VORTA_DC_PASSWORD",
                             "VORTA_FORMAT_SETTINGS", "VORTA_DATABASE"}) {
      SetVariable(name, nullptr);
    }
    SetVariable("VORTA_STATE_DIR", dir_.path().c_str());
  }
  // Only the folder's variable is removed here. A test that sets another variable removes it
  // itself, because the environment belongs to the process and outlives the fixture.
  ~SettingsFileTest() override { SetVariable("VORTA_STATE_DIR", nullptr); }

  // Writes settings.txt readable by SYSTEM, Administrators and this account
  // only, or with `everyone_reads`, by everyone too.
  void WriteSettings(std::string_view text, bool everyone_reads = false) {
    // The P keeps out entries inherited from the folder, so the file's access list is just what
    // stands here. OW stands for the owner's rights, which is how this account gets in without its
    // own SID being looked up.
    std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)";
    // WD is everyone and FR is read access to the file.
    if (everyone_reads) sddl += L"(A;;FR;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // CREATE_ALWAYS empties an existing file but keeps the access list it already has. Within one
    // test the first write therefore decides who may read, and each test passes the same
    // everyone_reads every time.
    const HANDLE file = CreateFileW(Widen(path()).c_str(), GENERIC_WRITE, 0, &attributes,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The conversion above allocated the descriptor for its caller to release with LocalFree; it
    // has to last until CreateFileW has used it.
    LocalFree(descriptor);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // The bytes go out untranslated, so a byte order mark and CRLF line ends reach the parser
    // exactly as the test wrote them.
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }

  std::string path() const { return dir_ / "settings.txt"; }

 private:
  testing::TempDir dir_;
};

TEST_F(SettingsFileTest, TheFileGivesWhatTheEnvironmentLeavesUnset) {
  // One file covers the format's edge cases: a UTF-8 byte order mark before a comment, CRLF line
  // ends, an empty line, a value that itself holds "=" (the name ends at the first one) and an
  // empty value.
  WriteSettings(
      "\xEF\xBB\xBF# store 12\r\nVORTA_POS_PASSWORD=pos=secret\r\n\r\nVORTA_DC_PASSWORD=\r\n"
      "VORTA_ROOT=D:\\store\r\nVORTA_DATABASE=sqlite\r\n");
  // VORTA_ROOT is now set in both places, and the environment's value must win.
  SetVariable("VORTA_ROOT", "E:\\other");
  const SystemSettings settings = SystemSettings::FromEnvironment();
  EXPECT_EQ(settings.root, "E:\\other");
  EXPECT_EQ(settings.pos_password, "pos=secret");
  EXPECT_EQ(settings.data_center_password, "");
  EXPECT_EQ(settings.database_layer, "sqlite");
  SetVariable("VORTA_ROOT", nullptr);
}

TEST_F(SettingsFileTest, NoFileMeansTheEnvironmentAlone) {
  SetVariable("VORTA_DC_PASSWORD", "dc");
  EXPECT_EQ(SystemSettings::FromEnvironment().data_center_password, "dc");
  SetVariable("VORTA_DC_PASSWORD", nullptr);
}

TEST_F(SettingsFileTest, AMalformedFileIsAnErrorNamingFileAndLine) {
  const struct {
    std::string_view text;
    std::string message;
  } cases[] = {
      {"VORTA_ROOT=D:\\\nVORTA_POS_PASSWORD secret\n", " line 2: no \"=\""},
      {"# x\nVORTA_PASSWORD=secret\n", " line 2: unknown setting \"VORTA_PASSWORD\""},
      {"VORTA_ROOT=D:\\\nVORTA_ROOT=E:\\\n", " line 2: setting VORTA_ROOT is named a second time"},
      {"VORTA_STATE_DIR=D:\\state\n",
       " line 1: setting VORTA_STATE_DIR is read from the environment only"},
  };
  for (const auto& c : cases) {
    WriteSettings(c.text);
    // The first two cases hold a value that must stay out of the message: an error may name the
    // setting, but not quote the line.
    EXPECT_THAT([] { SystemSettings::FromEnvironment(); },
                ThrowsMessage<Error>(AllOf(HasSubstr("settings file " + path() + c.message),
                                           Not(HasSubstr("secret")))))
        << c.text;
  }
}

TEST_F(SettingsFileTest, APasswordInAFileOthersMayReadIsRefused) {
  // Wide read access alone is no error. The same access list is refused below once the file holds
  // a password.
  WriteSettings("VORTA_ROOT=D:\\\n", /*everyone_reads=*/true);
  EXPECT_EQ(SystemSettings::FromEnvironment().root, "D:\\");  // no password: nothing to hide
  WriteSettings("VORTA_DC_PASSWORD=secret\n", /*everyone_reads=*/true);
  EXPECT_THAT(
      [] { SystemSettings::FromEnvironment(); },
      ThrowsMessage<Error>(AllOf(HasSubstr("settings file " + path() + ": holds a password but "),
                                 HasSubstr("may read it"), Not(HasSubstr("secret")))));
}

}  // namespace
}  // namespace vorta
