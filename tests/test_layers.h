// The database layers the tests run against: SQLite files (rollback-journal
// files, and for the database-layer suite also WAL files, which the SQLite
// layer reads differently), the same files through the SQLite ODBC driver, PostgreSQL through its
// ODBC driver, and the `access` layer through the Access-behaviour test driver over the same files
// (registered by scripts/with-access-driver.sh).
// Every fixture is first written as SQLite files; a LayerStore then makes
// them the layer's data (for PostgreSQL: loads them into databases of a
// prefix of the store's own; for the SQLite driver under Wine: copies them
// where the host's driver finds them) and reads back what a run changed.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "tests/pg_loader.h"
#include "tests/test_util.h"

namespace vorta::testing {

// kSqliteWal is the SQLite layer on the same files turned into WAL mode:
// there its queries stream from handles of their own instead of copying
// their rows at Open.
enum class TestLayer { kSqlite, kSqliteWal, kSqliteOdbc, kPostgresOdbc, kAccessOdbc };

inline constexpr TestLayer kAllTestLayers[] = {TestLayer::kSqlite, TestLayer::kSqliteOdbc,
                                               TestLayer::kPostgresOdbc, TestLayer::kAccessOdbc};
// The database-layer suite's: every layer, and the SQLite layer on WAL files.
inline constexpr TestLayer kDbTestLayers[] = {TestLayer::kSqlite, TestLayer::kSqliteWal,
                                              TestLayer::kSqliteOdbc, TestLayer::kPostgresOdbc,
                                              TestLayer::kAccessOdbc};

// Whether the program reaches the layer's data through the SQLite layer.
inline bool IsSqliteLayer(TestLayer layer) {
  return layer == TestLayer::kSqlite || layer == TestLayer::kSqliteWal;
}

std::string_view LayerName(TestLayer layer);
inline void PrintTo(TestLayer layer, std::ostream* out) { *out << LayerName(layer); }
// For INSTANTIATE_TEST_SUITE_P: "Sqlite", "SqliteWal", "SqliteOdbc", "PostgresOdbc",
// "AccessOdbc".
struct LayerParamName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return std::string(LayerName(info.param));
  }
};

// Why `layer` cannot run here (no PostgreSQL server in the environment, or
// the Access-behaviour driver not registered); nullopt when it can. With
// VORTA_REQUIRE_POSTGRES=1 or VORTA_REQUIRE_ACCESS=1 (the test command) that
// is a failure instead of a skip.
std::optional<std::string> LayerUnavailable(TestLayer layer);

// Skips the current test when its layer cannot run here.
#define VORTA_SKIP_UNAVAILABLE(layer)                                  \
  do {                                                                 \
    if (auto vorta_reason = ::vorta::testing::LayerUnavailable(layer)) \
      GTEST_SKIP() << *vorta_reason;                                   \
  } while (0)

class LayerStore {
 public:
  // REQUIRES: the layer is available.
  explicit LayerStore(TestLayer layer);
  ~LayerStore();
  LayerStore(const LayerStore&) = delete;
  LayerStore& operator=(const LayerStore&) = delete;

  TestLayer layer() const { return layer_; }
  // Makes the SQLite database files under `root` the layer's data, replacing
  // what an earlier Publish made of them (for kSqliteWal: turns them into
  // WAL mode).
  void Publish(const std::string& root);
  // The layer, as the program creates it from its VORTA_DATABASE setting;
  // `stop` ends its lock waits.
  std::unique_ptr<Database> CreateDatabase(int timeout_seconds = 5,
                                           const StopFlag* stop = nullptr) const;
  std::string Setting() const;
  // The rows of `sql` in the layer's copy of the SQLite file `file`, each
  // column as text ("NULL" for null); the SQL must read the same on SQLite
  // and PostgreSQL.
  std::vector<std::vector<std::string>> Rows(const std::string& file, std::string_view sql) const;
  // Runs `sql` on the layer's copy of `file` (portable SQL), as another
  // program would.
  void Exec(const std::string& file, std::string_view sql) const;
  // The Desc of every row of tbl_app_log of `file`, in Id order.
  std::vector<std::string> LogLines(const std::string& file) const;

 private:
  std::string DatabaseOf(const std::string& file) const;
  // The file that holds the layer's copy of `file` (itself without copies).
  std::string SqliteFileOf(const std::string& file) const;

  TestLayer layer_;
  std::optional<PgServer> server_;
  std::string prefix_;  // of this store's PostgreSQL databases
  std::vector<std::string> loaded_;
  // The SQLite driver's copies, one file per database name, when the driver
  // cannot open the fixtures' own paths (under Wine).
  std::unique_ptr<TempDir> copies_;
};

}  // namespace vorta::testing
