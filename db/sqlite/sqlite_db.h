// The SQLite implementation of the database layer: every database is a SQLite
// file at the path of its connection text's Data Source. The diagnostics
// below are for tests and benchmarks only; the exporter sees nothing but db/db.h.
#pragma once

#include <cstdint>
#include <memory>

#include "db/db.h"

namespace vorta {

std::unique_ptr<Database> CreateSqliteDatabase(const DatabaseOptions& options = {});

// How many statements `connection` (a connection of the SQLite layer) has
// prepared since it was created, queries and inserts alike.
int64_t SqlitePrepareCount(const Connection& connection);

// How many rows `connection`'s queries have copied into memory since it was
// created. A WAL file's queries stream and copy none.
int64_t SqliteBufferedRowCount(const Connection& connection);

}  // namespace vorta
