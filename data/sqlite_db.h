// Diagnostics of the SQLite implementation of the database layer, for tests
// and benchmarks only: the exporter itself sees nothing but data/db.h.
#pragma once

#include <cstdint>

#include "data/db.h"

namespace vorta {

// How many statements `connection` (a connection of CreateConnection) has
// prepared since it was created, queries and inserts alike.
int64_t SqlitePrepareCount(const Connection& connection);

// How many rows `connection`'s queries have copied into memory since it was
// created. A WAL file's queries stream and copy none.
int64_t SqliteBufferedRowCount(const Connection& connection);

}  // namespace vorta
