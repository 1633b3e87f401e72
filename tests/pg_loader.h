// Copies a root of SQLite databases (as the test fixtures and the store
// generator lay them out) into a PostgreSQL server: one database per file,
// named after the file without folders or extension, so that an ODBC template
// with "Database={name}" reaches it. Each declared type becomes the server's
// type of its kind (numeric(19,4), double precision, boolean, timestamp(3),
// varchar(n), text, integer); names are folded to lower case, as the server
// folds the unquoted names of the exporter's SQL. A value that the server's
// type cannot hold as the SQLite layer reads it fails the load, naming file,
// table, column and row: nothing is changed silently.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorta::testing {

// Where the server is: PGHOST, PGPORT and PGUSER as scripts/with-postgres.sh
// exports them, with the ODBC connection text prefix VORTA_PG_ODBC.
struct PgServer {
  std::string host;
  std::string port;
  std::string user;
  std::string odbc;  // "Driver={PostgreSQL Unicode};Server=...;Port=...;Uid=..."

  // nullopt when the environment names no server.
  static std::optional<PgServer> FromEnvironment();
};

// The SQLite database files under `root` (UTF-8), known by their header.
std::vector<std::filesystem::path> SqliteFilesUnder(const std::string& root);

// Loads every SQLite database file under `root` into a database named
// `prefix` followed by the file's name, replacing a database of that name.
// Returns the names of the databases made. Throws std::runtime_error.
std::vector<std::string> LoadIntoPostgres(const std::string& root, const PgServer& server,
                                          std::string_view prefix = {});

// Drops the databases `names` (those that exist).
void DropPostgresDatabases(const PgServer& server, const std::vector<std::string>& names);

// Runs `sql` (any number of statements) on database `database`. Throws
// std::runtime_error.
void PostgresExec(const PgServer& server, std::string_view database, std::string_view sql);

// The rows of `sql` run on database `database`, each column as text ("NULL"
// for null; booleans as "t"/"f"). Throws std::runtime_error.
std::vector<std::vector<std::string>> PostgresRows(const PgServer& server,
                                                   std::string_view database, std::string_view sql);

}  // namespace vorta::testing
