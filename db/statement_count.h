// A database layer that counts the statements its connections run: every
// query opened (not one already open) and every command executed. It forwards
// everything else unchanged; --verbose reports the count per company.
#pragma once

#include <cstdint>
#include <memory>

#include "db/db.h"

namespace vorta {

// `database`, counting the statements of each connection it makes.
std::unique_ptr<Database> CountStatements(std::unique_ptr<Database> database);

// The statements `connection` has run so far, when a counting database made
// it; -1 otherwise.
int64_t StatementsRun(const Connection& connection);

}  // namespace vorta
