// One connection of the test loader to a database of the PostgreSQL test
// server: statements, rows read back as text, and a bulk append of rows. The
// POSIX build speaks libpq (COPY for the rows); the Windows test build has no
// libpq and speaks ODBC through the server's driver (multi-row INSERTs), which
// under Wine is the host's psqlODBC.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/pg_loader.h"

namespace vorta::testing {

// Receives the rows of one table: Add per row, then Finish. A field is the
// server's text for a value of the column's type; nullopt is NULL.
class PgRowSink {
 public:
  virtual ~PgRowSink() = default;
  virtual void Add(const std::vector<std::optional<std::string>>& fields) = 0;
  virtual void Finish() = 0;
};

class PgSession {
 public:
  // Throws std::runtime_error naming the database when it cannot connect.
  static std::unique_ptr<PgSession> Connect(const PgServer& server, std::string_view database);
  virtual ~PgSession() = default;

  // Runs `sql` (one statement, or several separated by ';'), ignoring rows.
  // Throws std::runtime_error with the server's message and the SQL.
  virtual void Exec(const std::string& sql) = 0;
  // The rows of `sql`, each column as text: "NULL" for null, booleans as
  // "t"/"f" (the server's own text). Throws std::runtime_error.
  virtual std::vector<std::vector<std::string>> Rows(const std::string& sql) = 0;
  // Statements after Begin run in one transaction until Commit.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  // Appends rows to `table_and_columns` ("\"t\" (\"a\", \"b\")", names quoted).
  virtual std::unique_ptr<PgRowSink> AppendRows(const std::string& table_and_columns) = 0;
};

}  // namespace vorta::testing
