// The ODBC layer's decisions on what a driver answers, without a driver:
// which result column a declared column is (the Access driver names a join's
// clashing columns "B.Id" and "A.Id"), which failures are locks, how much of a
// long-text piece was delivered, and decimal text in either regional form.
#include "db/odbc/odbc_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorta {
namespace {

// Feeds hand-made driver answers to the decision functions of the ODBC layer and compares what
// they decide, with no connection involved. The column-matching rows share one join: JoinTables
// parses it once, and MatchColumn gets both the parsed tables and the SQL text, because the select
// order can settle a match. The other tests share no state, so they can run alone or in another
// order.
constexpr std::string_view kJoin =
    "select B.*, A.* from tbl_web_acciones as A left join Tbl_App_Saldos as B on A.Id = B.Id";

// The list is parsed on the first call and kept, so the returned reference stays valid for later
// tests.
const std::vector<TableRef>& JoinTables() {
  static const std::vector<TableRef> tables = FromTables(kJoin);
  return tables;
}

// result lists the driver's columns in order, each as its name and its base table. index counts
// from 0 in that list and is compared only for kFound; the 0 in other rows is a filler.
struct MatchCase {
  const char* what;
  std::vector<ResultName> result;
  const char* declared;
  ColumnMatch::Outcome outcome;
  size_t index;
};

TEST(OdbcRules, DeclaredColumnsAreFoundUnderEveryNameADriverGives) {
  const MatchCase cases[] = {
      // Access: clashing columns qualified by alias, the others bare.
      {"alias names",
       {{"B.Id", ""}, {"Total", ""}, {"A.Id", ""}, {"Tabla", ""}},
       "B.Id",
       ColumnMatch::kFound,
       0},
      {"alias names",
       {{"B.Id", ""}, {"Total", ""}, {"A.Id", ""}, {"Tabla", ""}},
       "A.Id",
       ColumnMatch::kFound,
       2},
      {"alias names, other case", {{"b.ID", ""}, {"a.id", ""}}, "A.Id", ColumnMatch::kFound, 1},
      {"table names",
       {{"Tbl_App_Saldos.Id", ""}, {"tbl_web_acciones.Id", ""}},
       "A.Id",
       ColumnMatch::kFound,
       1},
      {"a bare declaration of an unclashing column",
       {{"B.Id", ""}, {"Total", ""}, {"A.Id", ""}},
       "Total",
       ColumnMatch::kFound,
       1},
      {"a bare declaration of a clashing column",
       {{"B.Id", ""}, {"A.Id", ""}},
       "Id",
       ColumnMatch::kAmbiguous,
       0},
      {"qualified only once", {{"B.Total", ""}}, "Total", ColumnMatch::kFound, 0},
      // SQLite, PostgreSQL: bare names, told apart by the base table.
      {"base tables",
       {{"Id", "Tbl_App_Saldos"}, {"Total", "Tbl_App_Saldos"}, {"Id", "tbl_web_acciones"}},
       "A.Id",
       ColumnMatch::kFound,
       2},
      {"base tables",
       {{"Id", "Tbl_App_Saldos"}, {"Id", "tbl_web_acciones"}},
       "B.Id",
       ColumnMatch::kFound,
       0},
      // No base tables: the order of B.* and A.*.
      {"position", {{"Id", ""}, {"Total", ""}, {"Id", ""}}, "A.Id", ColumnMatch::kFound, 2},
      {"position", {{"Id", ""}, {"Total", ""}, {"Id", ""}}, "B.Id", ColumnMatch::kFound, 0},
      {"missing", {{"B.Id", ""}, {"A.Id", ""}}, "A.Total", ColumnMatch::kMissing, 0},
      {"another table's column only", {{"B.Tabla", ""}}, "A.Tabla", ColumnMatch::kMissing, 0},
      {"another base table's column only",
       {{"Total", "Tbl_App_Saldos"}},
       "A.Total",
       ColumnMatch::kMissing,
       0},
      {"unknown qualifier", {{"Id", ""}}, "C.Id", ColumnMatch::kUnknownQualifier, 0},
  };
  for (const MatchCase& c : cases) {
    // B.* stands before A.* in kJoin. With the bare names Id, Total, Id and no base tables, the
    // first Id is therefore B's at index 0 and the last is A's at index 2. Swapping the two in
    // kJoin would break those rows.
    const ColumnMatch match = MatchColumn(c.declared, c.result, JoinTables(), kJoin);
    EXPECT_EQ(match.outcome, c.outcome) << c.what << ": " << c.declared;
    if (c.outcome == ColumnMatch::kFound) {
      EXPECT_EQ(match.index, c.index) << c.what;
    }
  }
}

TEST(OdbcRules, LocksAreToldByNativeCodeAndStateNotByMessage) {
  // The message speaks of a lock in each call made through this helper, so a refused row shows
  // that the wording was not used.
  const auto locked = [](std::string_view dbms, std::string state, int64_t native) {
    return IsLockConflict(dbms, {{std::move(state), native, "No se pudo actualizar; bloqueado"}});
  };
  // 3218 and -3218 both count, so the sign a driver puts on the code must not matter.
  for (int64_t code : {3218, -3218, 3260, 3188, 3186, 3187, 3197, 3211, 3045, 3050}) {
    EXPECT_TRUE(locked("ACCESS", "HY000", code)) << code;
  }
  EXPECT_FALSE(locked("ACCESS", "HY000", -3035)) << "not an updateable query";
  EXPECT_FALSE(locked("ACCESS", "42S02", -1305)) << "no such table";
  EXPECT_FALSE(locked("ACCESS", "HYC00", 0));
  EXPECT_TRUE(locked("SQLite", "HY000", 5));
  EXPECT_FALSE(locked("SQLite", "HY000", 3218));
  EXPECT_FALSE(locked("PostgreSQL", "HY000", 3218));
  EXPECT_TRUE(locked("PostgreSQL", "55P03", 7));
  EXPECT_TRUE(locked("PostgreSQL", "40P01", 7));
  // Any record of several.
  EXPECT_TRUE(IsLockConflict("ACCESS", {{"01000", 0, "info"}, {"HY000", -3260, "x"}}));
  EXPECT_FALSE(IsLockConflict("ACCESS", {}));
  // The delays fit a doubling from 25 ms: 25 * 2^3 = 200. A count as large as 40 must stay at 800
  // and not go on doubling.
  EXPECT_EQ(LockBackoffMs(0), 25);
  EXPECT_EQ(LockBackoffMs(3), 200);
  EXPECT_EQ(LockBackoffMs(40), 800);
}

// A bound block is required even where positioning is listed, as the first PostgreSQL row and the
// one without a block show. Unlisted positioning is accepted for PostgreSQL but not for ACCESS.
TEST(OdbcRules, ARowOfABlockIsReadOnItsOwnOnlyWhereTheDriverPositionsThere) {
  struct Case {
    int line;
    bool block_and_bound, lists_position;
    const char* dbms;
    bool expected;
  };
  const Case cases[] = {
      {__LINE__, true, true, "SQLite", true},
      // The PostgreSQL driver positions on a forward-only cursor without listing it.
      {__LINE__, true, false, "PostgreSQL", true},
      // The Access driver lists SQL_CA1_NEXT alone for a forward-only cursor.
      {__LINE__, true, false, "ACCESS", false},
      {__LINE__, false, true, "PostgreSQL", false},
      {__LINE__, false, false, "ACCESS", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadsRowsOfABlock(c.block_and_bound, c.lists_position, c.dbms), c.expected)
        << "line " << c.line;
  }
}

TEST(OdbcRules, DiagnosticsCarryStateAndNativeCodeButNeverThePassword) {
  // The closing CR LF of a message is dropped, while a line break or tab inside one becomes a
  // single blank each. That is why the newline and tab in the last case leave two blanks after the
  // colon.
  EXPECT_EQ(DiagnosticsText({{"HY000", -3218, "Could not update; currently locked.\r\n"},
                             {"01000", 0, "pw S3cr3t echoed"}},
                            "S3cr3t"),
            "[HY000] (native -3218) Could not update; currently locked.; "
            "[01000] (native 0) pw *** echoed");
  EXPECT_EQ(DiagnosticsText({}, ""), "the driver gave no reason");
  // One line, and a record the driver manager repeats shown once.
  EXPECT_EQ(DiagnosticsText({{"08001", 101, "could not connect:\n\tno server\n"},
                             {"08001", 101, "could not connect:\n\tno server\n"}},
                            ""),
            "[08001] (native 101) could not connect:  no server");
}

TEST(OdbcRules, PieceReadsNeverPassTheBufferOrItsTerminator) {
  // A buffer of 6 units: 5 of text and the terminator.
  const std::u16string full = u"abcde";
  // The explicit length of 6 keeps the units after the embedded terminator; without it the string
  // would end at "ab". They play leftovers that must not be read as text.
  const std::u16string last = std::u16string(u"ab\0xyz", 6);
  const struct {
    const char* what;
    bool with_info;
    // The indicator counts bytes, two per unit: 4 means "ab". An 8 would mean 4 units, but the
    // terminator at index 2 still ends the piece there.
    int64_t indicator;
    const std::u16string* buffer;
    size_t units;
    bool more;
  } cases[] = {
      {"a full piece", true, 20, &full, 5, true},
      {"a full piece of unknown total", true, -4, &full, 5, true},
      {"the last piece", false, 4, &last, 2, false},
      {"the last piece, length doubled", false, 8, &last, 2, false},
      {"the last piece, length past the buffer", false, 400, &last, 2, false},
      {"an exact last piece", false, 10, &full, 5, false},
  };
  for (const auto& c : cases) {
    const std::u16string buffer = *c.buffer + u'\0';
    const Piece piece = ClampPiece(c.with_info, c.indicator, buffer.data(), 6);
    EXPECT_EQ(piece.units, c.units) << c.what;
    EXPECT_EQ(piece.more, c.more) << c.what;
  }
}

TEST(OdbcRules, DecimalTextReadsExactlyWithEitherSeparator) {
  const struct {
    const char* text;
    bool negative;
    // The value is magnitude / 10^scale, with trailing zeros kept: 1234.5600 is 12345600 at scale
    // 4. The last row has magnitude 2^63, which a signed 64-bit integer cannot hold as a positive
    // number, hence the separate sign.
    uint64_t magnitude;
    int scale;
  } good[] = {
      {"1234.5600", false, 12345600, 4},
      {"1234,5600", false, 12345600, 4},
      {",5", false, 5, 1},
      {"-.5000", true, 5000, 4},
      {"+7", false, 7, 0},
      {"12,", false, 12, 0},
      {" 3,25 ", false, 325, 2},
      {"-922337203685477,5808", true, 9223372036854775808u, 4},
  };
  for (const auto& c : good) {
    Decimal d;
    ASSERT_TRUE(ParseDriverDecimal(c.text, &d)) << c.text;
    EXPECT_EQ(d.negative, c.negative) << c.text;
    EXPECT_EQ(d.magnitude, c.magnitude) << c.text;
    EXPECT_EQ(d.scale, c.scale) << c.text;
  }
  // Grouping marks are refused in both regional forms, so a text with two separators is not
  // guessed at. Outer blanks pass above, but a blank between digits does not.
  for (const char* text :
       {"", "-", ",", "1.234,56", "1,234.56", "1e5", "--1", "+-1", "1 2", "$1"}) {
    Decimal d;
    EXPECT_FALSE(ParseDriverDecimal(text, &d)) << text;
  }
}

}  // namespace
}  // namespace vorta
