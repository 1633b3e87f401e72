// The PostgreSQL loader of the Windows test build: Debian has no libpq built
// for Windows, so no server is reachable and the PostgreSQL layer's tests
// report themselves unavailable.
#include <stdexcept>

#include "tests/pg_loader.h"

namespace vorta::testing {
namespace {

[[noreturn]] void Unavailable() {
  throw std::runtime_error("the Windows test build has no PostgreSQL client library");
}

}  // namespace

std::optional<PgServer> PgServer::FromEnvironment() { return std::nullopt; }

std::vector<std::string> LoadIntoPostgres(const std::string&, const PgServer&, std::string_view) {
  Unavailable();
}

void DropPostgresDatabases(const PgServer&, const std::vector<std::string>&) { Unavailable(); }

void PostgresExec(const PgServer&, std::string_view, std::string_view) { Unavailable(); }

std::vector<std::vector<std::string>> PostgresRows(const PgServer&, std::string_view,
                                                   std::string_view) {
  Unavailable();
}

}  // namespace vorta::testing
