// End-to-end tests of what only the Windows build does: the real vorta-xml.exe
// on real SQLite files.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "platform/wide_text.h"
#include "tests/e2e_util.h"

namespace vorta::testing {
namespace {

// One product in a company with only the stock switch on: one stock file.
void AddStockCompany(TestRoot& root, const std::string& name, const std::string& store_code) {
  root.AddCompany(name);
  root.SetSetting(name, kStoreCodeSetting, store_code);
  root.SetSetting(name, KindInfo(ExportKind::kStock).switch_id, "1");
  root.Company(name, "INSERT INTO Tbl_App_Productos (Id, Existencia) VALUES (1, 2.5);");
}

TEST(WindowsRun, ACompanyFolderWithAccentsAndBackslashesIsExported) {
  TestRoot root;
  const std::string company = "Sucursal Ñuñoa\\Año 2016.mdb";
  std::filesystem::create_directories(PathOf(root.CompanyFile("Sucursal Ñuñoa")));
  AddStockCompany(root, company, "001");
  AddStockCompany(root, "Sucursal Ñuñoa\\falta.mdb", "002");
  std::filesystem::remove(PathOf(root.CompanyFile("Sucursal Ñuñoa\\falta.mdb")));
  const RunResult result = RunVorta(root);
  EXPECT_EQ(result.exit_code, 1);
  ASSERT_EQ(root.OutboxFiles().size(), 1u);
  EXPECT_EQ(root.OutboxFiles()[0].rfind("001_QOLT_Existencias_", 0), 0u);
  // The log names the missing file with its accents and its backslash.
  const auto log = root.LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(
      log[1].find(" -- No ha sido posible accesar la base de datos Sucursal Ñuñoa\\falta.mdb "),
      std::string::npos)
      << log[1];
}

TEST(WindowsRun, ARootWithAccentsIsExportedInto) {
  TestRoot setup;
  AddStockCompany(setup, "a.mdb", "001");
  TempDir dir;
  const std::string root = dir / "Tienda Año ñ";
  std::filesystem::copy(PathOf(setup.path()), PathOf(root),
                        std::filesystem::copy_options::recursive);
  const RunResult result = RunVorta(setup, {"VORTA_ROOT=" + root});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  const std::vector<std::string> files = ListDir(root + "\\QOLT_Nodaris_2\\Bandeja_De_Salida");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("001_QOLT_Existencias_", 0), 0u);
  EXPECT_TRUE(setup.OutboxFiles().empty());
}

TEST(WindowsRun, AStoreCodeWindowsCannotUseEndsTheRunBeforeAnyClaim) {
  // The message reaches standard error in UTF-8, accents intact.
  for (const std::string code : {"CON", "Año:1", "NUL.1"}) {
    TestRoot root;
    root.AddCompany("a.mdb");
    root.SetSetting("a.mdb", kStoreCodeSetting, code);
    root.SetSetting("a.mdb", KindInfo(ExportKind::kSales).switch_id, "1");
    root.Company("a.mdb", "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N');");
    const RunResult result = RunVorta(root);
    EXPECT_EQ(result.exit_code, 1) << code;
    EXPECT_NE(result.stderr_text.find("store code (setting 169) \"" + code + "\""),
              std::string::npos)
        << result.stderr_text;
    EXPECT_TRUE(root.OutboxFiles().empty()) << code;
    EXPECT_EQ(QueryRows(root.CompanyFile("a.mdb"), "SELECT Status FROM tbl_web_acciones"),
              (std::vector<std::vector<std::string>>{{"N"}}))
        << code;
  }
}

TEST(WindowsRun, APasswordFileOthersMayReadStopsTheRunNamingIt) {
  TestRoot root;
  AddStockCompany(root, "a.mdb", "001");
  TempDir state;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)(A;;FR;;;WD)", SDDL_REVISION_1, &descriptor,
      nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const HANDLE file = CreateFileW(Widen(state / "settings.txt").c_str(), GENERIC_WRITE, 0,
                                  &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::string_view text = "VORTA_POS_PASSWORD=secret\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);

  const RunResult result = RunVorta(root, {"VORTA_STATE_DIR=" + state.path()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.stderr_text.rfind("QOLT Vorta XML: settings file " + (state / "settings.txt") +
                                         ": holds a password but ",
                                     0),
            0u)
      << result.stderr_text;
  EXPECT_EQ(result.stderr_text.find("secret"), std::string::npos);
  EXPECT_TRUE(root.OutboxFiles().empty());
}

}  // namespace
}  // namespace vorta::testing
