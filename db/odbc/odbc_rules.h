// Decisions the ODBC layer takes on what a driver answers, kept free of the
// driver so that each rule is unit-tested on any machine: which declared
// column a result column is, whether an error means "locked by another
// program", how much of a piece a driver really handed over, and the number
// text a driver renders in its own regional form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "db/sql_text.h"

namespace vorta {

// A result column as the driver names it: "Id", or qualified by the alias
// as the Access driver names a join's clashing columns ("B.Id"), with the
// base table it reports (empty when it does not say).
struct ResultName {
  std::string name;
  std::string table;
};

// Where a declared column lies in a result, or why it does not.
struct ColumnMatch {
  enum Outcome { kFound, kMissing, kAmbiguous, kUnknownQualifier } outcome = kMissing;
  size_t index = 0;   // 0-based, when found
  std::string table;  // the table the declaration's qualifier stands for
};

// Finds the declared column `declared` ("Total", or "B.Id" qualified by an
// alias or table of `tables`) among `result`. A column is found under its bare
// name or qualified by the alias or the table ("B.Id", "Tbl_App_Saldos.Id");
// among several of the same bare name, the one whose base table is the
// qualifier's, or else the k-th one for the k-th "X.*" of the select list
// `sql` ("select B.*, A.*": the first Id is B's).
ColumnMatch MatchColumn(std::string_view declared, const std::vector<ResultName>& result,
                        const std::vector<TableRef>& tables, std::string_view sql);

// One diagnostic record of a driver.
struct DiagRecord {
  std::string state;  // SQLSTATE, "HY000"
  int64_t native = 0;
  std::string message;
};

// "[HY000] (native -1102) message; ..." with `password` (3 characters or
// more) replaced wherever a driver echoes it.
std::string DiagnosticsText(const std::vector<DiagRecord>& records, std::string_view password);

// Whether a failure means that another program holds what the statement
// needs, so that the same statement may succeed a moment later: the Access
// engine's "currently locked" errors by their native codes (the message is in
// the system's language), SQLite's busy and locked codes, and the SQLSTATEs
// of a lock wait, a deadlock or a serialization failure elsewhere.
bool IsLockConflict(std::string_view dbms, const std::vector<DiagRecord>& records);

// Whether the layer may read a row of a fetched block on its own
// (SQLSetPos(SQL_POSITION) on it, then SQLGetData), which a long text too
// long for its row array and a column unbound after the first block need:
// the driver says it reads bound columns within a block (SQL_GD_BLOCK and
// SQL_GD_BOUND, `block_and_bound`) and that a forward-only cursor positions
// (SQL_CA1_POS_POSITION, `lists_position`). The PostgreSQL driver positions
// without listing it. The Access driver lists SQL_CA1_NEXT alone, so it is
// read row by row wherever a row may need reading on its own.
bool ReadsRowsOfABlock(bool block_and_bound, bool lists_position, std::string_view dbms);

// The wait before retry `attempt` (0-based) of a statement that met a lock:
// 25 ms doubling up to 800 ms.
int64_t LockBackoffMs(int attempt);

// What a SQLGetData call on a long text really delivered into a buffer of
// `capacity` units (terminator included), whatever length the driver reports
// (the Access driver can report twice the length of ANSI data): `units` to
// take, and whether more pieces follow. `buffer` is scanned for the
// terminator of a last piece.
struct Piece {
  size_t units = 0;
  bool more = false;
};
Piece ClampPiece(bool with_info, int64_t indicator, const char16_t* buffer, size_t capacity);
// The same for SQLWCHAR buffers of the platform.
template <typename Unit>
Piece ClampPieceOf(bool with_info, int64_t indicator, const Unit* buffer, size_t capacity) {
  static_assert(sizeof(Unit) == sizeof(char16_t));
  return ClampPiece(with_info, indicator, reinterpret_cast<const char16_t*>(buffer), capacity);
}

// Reads a decimal as a driver renders it in text: either "." or "," as the
// separator (the Access driver may follow the regional settings), digits on
// either side or both ("0.5", ".5", "5,"), a leading "-" or "+", surrounding
// blanks. Nothing else: no grouping, no exponent. Exact, as ParseDecimal;
// false when `text` is no such number.
bool ParseDriverDecimal(std::string_view text, Decimal* out);

}  // namespace vorta
