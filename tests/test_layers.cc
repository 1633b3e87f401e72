/*
 * Lets the same tests run against several database back ends while their fixtures stay SQLite
 * files. A test first asks whether its layer can run here, then builds a store, fills the fixture
 * files and publishes them, which switches them to WAL, copies them or loads them into PostgreSQL
 * as the layer needs. The setting string points the code under test at the published data, and the
 * statement and query helpers go to that same place. What was loaded into PostgreSQL is dropped
 * when the store is destroyed.
 */
#include "tests/test_layers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/utf8.h"
#include "db/layers.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

constexpr const char* kSqliteOdbcSetting = "odbc:Driver={SQLite3};Database={file};NoCreat=1";

namespace fs = std::filesystem;

// Process id plus a counter, for example "t4711_1_" and then "t4711_2_", so that test processes
// and stores sharing one server do not touch each other's databases.
std::string NewPrefix() {
  static std::atomic<int> counter{0};
  return "t" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_";
}

}  // namespace

std::string_view LayerName(TestLayer layer) {
  switch (layer) {
    case TestLayer::kSqlite:
      return "Sqlite";
    case TestLayer::kSqliteWal:
      return "SqliteWal";
    case TestLayer::kSqliteOdbc:
      return "SqliteOdbc";
    case TestLayer::kPostgresOdbc:
      return "PostgresOdbc";
    case TestLayer::kAccessOdbc:
      return "AccessOdbc";
  }
  return "?";
}

// Empty means the layer can run; otherwise the text is the reason to skip. When the matching
// VORTA_REQUIRE_ variable is exactly "1", a test failure is recorded as well, so a missing driver
// or server cannot pass as a mere skip.
std::optional<std::string> LayerUnavailable(TestLayer layer) {
  if (layer == TestLayer::kAccessOdbc) {
    const char* driver = std::getenv("VORTA_ACCESS_TEST_DRIVER");
    if (driver != nullptr && *driver != '\0') return std::nullopt;
    const char* required = std::getenv("VORTA_REQUIRE_ACCESS");
    if (required != nullptr && std::string_view(required) == "1") {
      ADD_FAILURE() << "VORTA_REQUIRE_ACCESS=1 but no Access-behaviour driver: run under "
                       "scripts/with-access-driver.sh";
    }
    return "no Access-behaviour driver (run under scripts/with-access-driver.sh)";
  }
  if (layer != TestLayer::kPostgresOdbc || PgServer::FromEnvironment()) return std::nullopt;
  const char* required = std::getenv("VORTA_REQUIRE_POSTGRES");
  if (required != nullptr && std::string_view(required) == "1") {
    ADD_FAILURE() << "VORTA_REQUIRE_POSTGRES=1 but no server: run under scripts/with-postgres.sh";
  }
  return "no PostgreSQL server (run under scripts/with-postgres.sh)";
}

LayerStore::LayerStore(TestLayer layer) : layer_(layer) {
  if (layer_ == TestLayer::kSqliteOdbc) {
    // Where the driver cannot take the fixtures' paths, it opens copies by
    // name: Database={name} in a folder of its own, as PostgreSQL does.
    auto copies = std::make_unique<TempDir>();
    // The folder is created first to learn whether the driver sees its path unchanged. If so it is
    // discarded and copies_ stays null, which the other methods take to mean that the fixtures are
    // opened in place.
    if (DriverPath(copies->path()) != copies->path()) copies_ = std::move(copies);
  }
  if (layer_ != TestLayer::kPostgresOdbc) return;
  server_ = PgServer::FromEnvironment();
  if (!server_) throw std::runtime_error("no PostgreSQL server");
  prefix_ = NewPrefix();
}

// Exceptions are turned into test failures because one leaving a destructor would end the whole
// test process.
LayerStore::~LayerStore() {
  if (!server_ || loaded_.empty()) return;
  try {
    DropPostgresDatabases(*server_, loaded_);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

// May be called again after the fixtures change: copies are overwritten, so changes made only in a
// copy are lost, and a database name is remembered once however often it is loaded.
void LayerStore::Publish(const std::string& root) {
  if (layer_ == TestLayer::kSqliteWal) {
    // The mode is kept in the file: every later connection finds it WAL.
    for (const fs::path& file : SqliteFilesUnder(root)) {
      const auto mode = QueryRows(Utf8FromPath(file), "pragma journal_mode=wal");
      if (mode != std::vector<std::vector<std::string>>{{"wal"}}) {
        ADD_FAILURE() << Utf8FromPath(file) << " did not turn into WAL mode";
      }
    }
  }
  if (copies_) {
    for (const fs::path& file : SqliteFilesUnder(root)) {
      const std::string copy = SqliteFileOf(Utf8FromPath(file));
      std::error_code error;
      fs::copy_file(file, PathOf(copy), fs::copy_options::overwrite_existing, error);
      if (error) ADD_FAILURE() << "copying " << Utf8FromPath(file) << ": " << error.message();
    }
  }
  if (!server_) return;
  try {
    for (const std::string& name : LoadIntoPostgres(root, *server_, prefix_)) {
      if (std::find(loaded_.begin(), loaded_.end(), name) == loaded_.end()) loaded_.push_back(name);
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << "loading into PostgreSQL: " << e.what();
  }
}

// The {file} and {name} placeholders are left in the text for the database layer to fill in. The
// patterns with {name} must agree with SqliteFileOf and DatabaseOf, or tests would inspect other
// data than the code under test uses.
std::string LayerStore::Setting() const {
  switch (layer_) {
    case TestLayer::kSqlite:
    case TestLayer::kSqliteWal:
      return "sqlite";
    case TestLayer::kSqliteOdbc:
      if (!copies_) return kSqliteOdbcSetting;
      return "odbc:Driver={SQLite3};Database=" + DriverPath(copies_->path()) +
             "/{name}.mdb;NoCreat=1";
    case TestLayer::kAccessOdbc:
      // The driver maps a Windows program's drive-letter paths itself.
      return "access";
    case TestLayer::kPostgresOdbc:
      // As the database layers page tells operators to connect, with blocks
      // of 3 rows so that results of a few rows already span blocks.
      return "odbc:" + server_->odbc + ";Database=" + prefix_ +
             "{name};UseDeclareFetch=1;Fetch=3;Protocol=7.4-1";
  }
  return "";
}

std::unique_ptr<Database> LayerStore::CreateDatabase(int timeout_seconds,
                                                     const StopFlag* stop) const {
  // Short waits: a test that meets a lock should fail fast.
  DatabaseOptions options;
  options.lock_timeout = std::chrono::seconds(timeout_seconds);
  options.stop = stop;
  // The namespace is needed: inside this method the plain name would find the member itself.
  return vorta::CreateDatabase(Setting(), options);
}

void LayerStore::Exec(const std::string& file, std::string_view sql) const {
  if (!server_) return ExecSql(SqliteFileOf(file), sql);
  try {
    PostgresExec(*server_, DatabaseOf(file), sql);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

// Uses only the file's stem: with prefix "t4711_1_", "uno.mdb" becomes "t4711_1_uno". Fixtures of
// one store therefore need distinct stems, whatever their folders.
std::string LayerStore::DatabaseOf(const std::string& file) const {
  return prefix_ + Utf8FromPath(PathOf(file).stem());
}

std::string LayerStore::SqliteFileOf(const std::string& file) const {
  if (!copies_) return file;
  return *copies_ / (Utf8FromPath(PathOf(file).stem()) + ".mdb");
}

std::vector<std::vector<std::string>> LayerStore::Rows(const std::string& file,
                                                       std::string_view sql) const {
  if (!server_) return QueryRows(SqliteFileOf(file), sql);
  try {
    return PostgresRows(*server_, DatabaseOf(file), sql);
  } catch (const std::exception& e) {
    // The failure is recorded and an empty result returned, so the caller carries on and its own
    // comparison may fail too.
    ADD_FAILURE() << e.what();
    return {};
  }
}

std::vector<std::string> LayerStore::LogLines(const std::string& file) const {
  // PostgreSQL matches quoted names by exact case, and the loaded column is lower case there. The
  // quotes cannot go, since DESC is a reserved word.
  const char* sql = server_ ? "SELECT \"desc\" FROM tbl_app_log ORDER BY id"
                            : "SELECT \"Desc\" FROM tbl_app_log ORDER BY Id";
  std::vector<std::string> lines;
  for (auto& row : Rows(file, sql)) lines.push_back(row[0]);
  return lines;
}

}  // namespace vorta::testing
