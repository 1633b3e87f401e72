// The SQLite implementation of the database layer: every database is a SQLite
// file at the path of its connection text's Data Source. The concrete types
// below add counters for tests and benchmarks, which reach them by creating
// connections through CreateSqliteDatabase(); the run sees only db/db.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/db.h"

namespace vorta {

// What one connection has done since it was created.
struct SqliteStats {
  int64_t prepares = 0;        // statements prepared, queries and inserts alike
  int64_t buffered_rows = 0;   // rows copied out of statements (a WAL file's queries stream)
  int64_t spilled_chunks = 0;  // chunks of copied rows moved to a temporary file
};

class SqliteConnection : public Connection {
 public:
  virtual SqliteStats stats() const = 0;
};

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(const DatabaseOptions& options);
  std::unique_ptr<Connection> CreateConnection(std::string connection_text) override;
  std::unique_ptr<SqliteConnection> CreateSqliteConnection(std::string connection_text);

 private:
  int busy_timeout_ms_;
  const StopFlag* stop_;
};

std::unique_ptr<SqliteDatabase> CreateSqliteDatabase(const DatabaseOptions& options = {});

}  // namespace vorta
