// End-to-end, differentially: one generated store exported through the SQLite
// layer and through ODBC (as a PostgreSQL copy of it, and as the same files
// through the Access-behaviour test driver) gives the same files byte for
// byte (the stamps in their names aside), retires the same queue rows and
// logs one line per file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_util.h"
#include "tests/test_layers.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Lays out a generated store under `root` with the real store generator,
// given `options` ("--demo", "--scale F").
void Generate(const std::string& root, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"--root", root};
  args.insert(args.end(), options.begin(), options.end());
  const int status =
      RunProcess(StoreGenBinary(), args, CurrentEnvironment(), kNullDevice, kNullDevice);
  ASSERT_EQ(status, 0) << "store generator failed";
}

// The files in log order, each as its name without the stamp and its bytes.
std::vector<std::pair<std::string, std::string>> FilesWithoutStamps(const TestRoot& root) {
  static const std::regex kStamp(R"(_\d{17}\.xml$)");
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& line : root.LogLines()) {
    const std::string masked = MaskTime(line);
    const std::string prefix = "<time> -- Archivo ";
    EXPECT_EQ(masked.rfind(prefix, 0), 0u) << line;
    const std::string name = masked.substr(prefix.size(), masked.size() - prefix.size() - 7);
    files.emplace_back(std::regex_replace(name, kStamp, "_<stamp>.xml"),
                       ReadFile(root.Outbox() + "/" + name));
  }
  return files;
}

// Both stores of the generator: the large store's kind at a small scale (one
// company, every kind of value), and the demo's two companies with rows an
// interrupted run left claimed.
class Differential : public ::testing::TestWithParam<std::vector<std::string>> {};

INSTANTIATE_TEST_SUITE_P(Stores, Differential,
                         ::testing::Values(std::vector<std::string>{"--scale", "0.004"},
                                           std::vector<std::string>{"--demo"}));

void ExpectSameFilesAsSqlite(TestLayer layer, const std::vector<std::string>& store,
                             const std::function<void(const TestRoot&)>& change = {}) {
  TestRoot sqlite;
  TestRoot odbc(layer);
  for (const TestRoot* root : {&sqlite, &odbc}) {
    fs::remove_all(root->path() + "/QOLT_Tendaro_5");
    fs::remove_all(root->path() + "/QOLT_Nodaris_2");
    Generate(root->path(), store);
    if (change) change(*root);
  }
  const RunResult from_sqlite = RunVorta(sqlite);
  ASSERT_EQ(from_sqlite.exit_code, 0) << from_sqlite.stderr_text;
  const RunResult from_odbc = RunVorta(odbc);
  ASSERT_EQ(from_odbc.exit_code, 0) << from_odbc.stderr_text;

  const auto expected = FilesWithoutStamps(sqlite);
  const auto files = FilesWithoutStamps(odbc);
  ASSERT_GT(expected.size(), 3u) << "the store exports files of every kind";
  ASSERT_EQ(files.size(), expected.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].first, expected[i].first);
    const std::string& got = files[i].second;
    const std::string& want = expected[i].second;
    const size_t at =
        std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    const size_t from = at < 120 ? 0 : at - 120;
    EXPECT_TRUE(got == want) << files[i].first << " differs at byte " << at
                             << ":\n  odbc:   " << got.substr(from, 200)
                             << "\n  sqlite: " << want.substr(from, 200);
  }
  EXPECT_EQ(odbc.OutboxFiles().size(), files.size()) << "one log line per file";

  // The claimed rows are gone from the server as from the file; the rest stay.
  for (const std::string& company : ListDir(sqlite.path() + "/QOLT_Tendaro_5")) {
    if (company == "QOLT_Tendaro.mdb" || fs::is_directory(sqlite.CompanyFile(company))) continue;
    const char* sql = "SELECT Id, Tabla, Status FROM tbl_web_acciones ORDER BY Tabla, Id, Status";
    EXPECT_EQ(odbc.CompanyRows(company, sql), sqlite.CompanyRows(company, sql)) << company;
  }
}

// Runs `sql` on the SQLite file `path`, binding `value` to its ?1.
void ExecWithDouble(const std::string& path, const std::string& sql, double value) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_bind_double(statement, 1, value);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// The demo store's first company renamed, its database file and its name
// holding accents, ";", "'", "=" and a brace, and the DOUBLE columns of its
// products holding the doubles that a text of 15 or 16 digits changes.
void NameWithQuotesAndFillDoubles(const TestRoot& root) {
  const Rows first = root.store().Rows(
      root.PosDefault(), "select BaseDeDatos from tbl_app_Empresas order by BaseDeDatos");
  ASSERT_FALSE(first.empty());
  const std::string old_name = first[0][0];
  const std::string new_name = "Compañía; 'Año'=1 {Ω}.mdb";
  fs::rename(PathOf(root.CompanyFile(old_name)), PathOf(root.CompanyFile(new_name)));
  ExecSql(root.PosDefault(),
          "update tbl_app_Empresas set Empresa = 'Compañía; ''Año''=1 {Ω}', "
          "BaseDeDatos = 'Compañía; ''Año''=1 {Ω}.mdb' where BaseDeDatos = '" +
              old_name + "'");
  const double kDoubles[] = {std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             -0.0,
                             9.481271205446415,
                             0.1 + 0.2,
                             -1e23};
  const int n = static_cast<int>(std::size(kDoubles));
  for (int i = 0; i < n; ++i) {
    ExecWithDouble(root.CompanyFile(new_name),
                   "update Tbl_App_Productos set Existencia = ?1, Ganancia = ?1, IEPS = ?1 "
                   "where Id % " +
                       std::to_string(n) + " = " + std::to_string(i),
                   kDoubles[i]);
  }
}

TEST(DifferentialStoreNames, AccessReadsAStoreNamedWithAccentsAndQuotesAndExactDoubles) {
  VORTA_SKIP_UNAVAILABLE(TestLayer::kAccessOdbc);
  ExpectSameFilesAsSqlite(TestLayer::kAccessOdbc, {"--demo"}, NameWithQuotesAndFillDoubles);
}

TEST_P(Differential, PostgresThroughOdbcWritesTheSameFilesAsSqlite) {
  VORTA_SKIP_UNAVAILABLE(TestLayer::kPostgresOdbc);
  ExpectSameFilesAsSqlite(TestLayer::kPostgresOdbc, GetParam());
}

TEST_P(Differential, AccessThroughTheTestDriverWritesTheSameFilesAsSqlite) {
  VORTA_SKIP_UNAVAILABLE(TestLayer::kAccessOdbc);
  ExpectSameFilesAsSqlite(TestLayer::kAccessOdbc, GetParam());
}

}  // namespace
}  // namespace vorta::testing
