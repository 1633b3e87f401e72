// vorta-pg-load: copies a root of SQLite databases (a generated store, the
// demo sample) into the PostgreSQL server that PGHOST, PGPORT and PGUSER name,
// one database per file, for runs with VORTA_DATABASE=odbc:...;Database={name}.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "tests/pg_loader.h"

int main(int argc, char** argv) {
  std::string root, prefix;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--root") {
      root = argv[i + 1];
    } else if (option == "--prefix") {
      prefix = argv[i + 1];
    } else {
      root.clear();
      break;
    }
  }
  if (root.empty() || argc % 2 == 0) {
    std::fputs("usage: vorta-pg-load --root DIR [--prefix TEXT]\n", stderr);
    return 2;
  }
  const auto server = vorta::testing::PgServer::FromEnvironment();
  if (!server) {
    std::fputs(
        "vorta-pg-load: PGPORT and VORTA_PG_ODBC are not set (run under "
        "scripts/with-postgres.sh)\n",
        stderr);
    return 2;
  }
  try {
    for (const std::string& name : vorta::testing::LoadIntoPostgres(root, *server, prefix)) {
      std::printf("loaded %s\n", name.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorta-pg-load: %s\n", e.what());
    return 1;
  }
  return 0;
}
