// The ODBC layer's texts, without a driver: connection strings, SQL markers,
// the type table, date-time texts and UTF-16.
#include "db/odbc/odbc_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "db/odbc/odbc_types.h"
#include "db/sql_text.h"

namespace vorta {
namespace {

// Checks the text conversions around an ODBC connection by running tables of inputs through them
// and comparing whole results. Connection strings are covered from quoting a single value, through
// filling a template, to finding an item again; SQL is covered by its parameter markers and its
// "top N". Date-time rows go through the two Days overloads, which turn parsed and constructed
// values into the same printed form. The last tests cover UTF-16 conversion with broken input and
// the mapping from reported column types to kinds.
TEST(OdbcText, ValuesAreQuotedOnlyWhenTheyCouldAddItems) {
  // A semicolon, a brace, an equals sign or a leading blank brings on the braces; a blank inside a
  // path does not. Only the closing brace is doubled, since it alone could end the quoted value:
  // a}b becomes {a}}b}, but x{y becomes {x{y}.
  const struct {
    const char* value;
    const char* quoted;
  } cases[] = {
      {"QOLT_Tendaro", "QOLT_Tendaro"},
      {"/root/QOLT_Tendaro_5/empresa 001.mdb", "/root/QOLT_Tendaro_5/empresa 001.mdb"},
      {"a.mdb;PWD=x", "{a.mdb;PWD=x}"},
      {"a}b", "{a}}b}"},
      {"x{y", "{x{y}"},
      {" lead", "{ lead}"},
      {"k=v", "{k=v}"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteOdbcValue(c.value), c.quoted) << c.value;
}

TEST(OdbcText, DatabaseFileNameDropsFoldersAndExtension) {
  EXPECT_EQ(DatabaseFileName("C:\\QOLT_Tendaro_5\\empresa001.mdb"), "empresa001");
  EXPECT_EQ(DatabaseFileName("/r/QOLT_Nodaris_2/Db/QOLT_Nodaris.mdb"), "QOLT_Nodaris");
  // Slash and backslash both separate folders, even mixed in one path, and only the last extension
  // goes: Centro.v2.mdb gives Centro.v2. The dot that begins .hidden does not start an extension.
  EXPECT_EQ(DatabaseFileName("/r/QOLT_Tendaro_5/Sucursal\\Centro.v2.mdb"), "Centro.v2");
  EXPECT_EQ(DatabaseFileName("noext"), "noext");
  EXPECT_EQ(DatabaseFileName("/r/.hidden"), ".hidden");
}

TEST(OdbcText, TemplateTakesTheFileAndNameQuotedAndThePasswordBareWhenPlain) {
  // Inserted text must not be scanned for placeholders again: the file /r/{name}.mdb keeps its
  // {name} and is only quoted. Braces around a driver name are no placeholder and stay. A template
  // that already ends in a semicolon gets no second one before PWD.
  const struct {
    const char* connection_template;
    const char* file;
    const char* password;
    const char* expected;
  } cases[] = {
      {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Database={name}", "/r/QOLT_Tendaro.mdb", "",
       "Driver={PostgreSQL Unicode};Server=127.0.0.1;Database=QOLT_Tendaro"},
      {"Driver={SQLite3};Database={file};NoCreat=1", "/r/a;PWD=x.mdb", "",
       "Driver={SQLite3};Database={/r/a;PWD=x.mdb};NoCreat=1"},
      {"Driver={X};DBQ={file}", "/r/{name}.mdb", "p}w;d",
       "Driver={X};DBQ={/r/{name}}.mdb};PWD={p}}w;d}"},
      {"DSN=tienda;", "/r/c.mdb", "S3cr3t", "DSN=tienda;PWD=S3cr3t"},
      {"DSN=tienda", "/r/c.mdb", "a b!@", "DSN=tienda;PWD=a b!@"},
      {"DSN=tienda", "/r/c.mdb", " x", "DSN=tienda;PWD={ x}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OdbcConnectionString(c.connection_template, c.file, c.password), c.expected)
        << c.connection_template;
  }
}

TEST(OdbcText, FindsAnItemOfAConnectionString) {
  // The semicolon in the DBQ value lies inside braces and does not end the item, and its doubled
  // brace reads back as one, giving /a;b}.mdb. Blanks around the key Uid are skipped, but the
  // blank after its equals sign belongs to the value.
  const std::string text = "Driver={Microsoft Access Driver (*.mdb)};DBQ={/a;b}}.mdb}; Uid = x";
  EXPECT_EQ(FindOdbcItem(text, "driver"), "Microsoft Access Driver (*.mdb)");
  EXPECT_EQ(FindOdbcItem(text, "DBQ"), "/a;b}.mdb");
  EXPECT_EQ(FindOdbcItem(text, "UID"), " x");
  EXPECT_EQ(FindOdbcItem(text, "PWD"), std::nullopt);
}

TEST(OdbcText, AccessTemplateTakesTheNewerInstalledDriver) {
  const std::string newer = "Microsoft Access Driver (*.mdb, *.accdb)";
  const std::string older = "Microsoft Access Driver (*.mdb)";
  // The newer driver wins although it is listed last, so the order of the installed list does not
  // decide.
  EXPECT_EQ(AccessTemplate({"SQLite3", older, newer}), "Driver={" + newer + "};DBQ={file}");
  EXPECT_EQ(AccessTemplate({"SQL Server", older}), "Driver={" + older + "};DBQ={file}");
  // The match ignores case, but the template repeats the name as the driver manager spells it.
  EXPECT_EQ(AccessTemplate({"microsoft access driver (*.MDB)"}),
            "Driver={microsoft access driver (*.MDB)};DBQ={file}");
  EXPECT_EQ(AccessTemplate({"PostgreSQL Unicode", "SQLite3"}), std::nullopt);
  // The connection string of a company file with a password.
  EXPECT_EQ(OdbcConnectionString(*AccessTemplate({older}), "C:\\QOLT_Tendaro_5\\e001.mdb", "Pw1"),
            "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\QOLT_Tendaro_5\\e001.mdb;PWD=Pw1");
  // A pinned driver is used whether the driver manager lists it or not.
  EXPECT_EQ(AccessTemplate({older}, "Microsoft Access Driver (*.mdb, *.accdb)"),
            "Driver={" + newer + "};DBQ={file}");
}

TEST(OdbcText, AccessPasswordsAreBareOrRefusedWithoutShowingThem) {
  // The Access driver reads braces in PWD literally: a password that would
  // need them cannot be given to it, and the reason does not repeat it.
  for (const char* password : {"p;w", "{pw}", "p}w", "k=v", " pw", "pw "}) {
    const auto problem = PasswordProblem(password, PasswordForm::kBareOnly);
    // The next check dereferences problem, so the test must stop here when there is none.
    ASSERT_TRUE(problem.has_value()) << password;
    EXPECT_EQ(problem->find(password), std::string::npos) << *problem;
    // The same passwords are acceptable in the quoted form, because braces can then enclose them.
    EXPECT_FALSE(PasswordProblem(password, PasswordForm::kQuoted).has_value()) << password;
  }
  for (const char* password : {"", "S3cr3t", "a b!@#$%^&*()[]?,.", "contraseña"}) {
    EXPECT_FALSE(PasswordProblem(password, PasswordForm::kBareOnly).has_value()) << password;
  }
  EXPECT_EQ(
      OdbcConnectionString("Driver={X};DBQ={file}", "/r/a.mdb", "a b!", PasswordForm::kBareOnly),
      "Driver={X};DBQ=/r/a.mdb;PWD=a b!");
}

TEST(OdbcText, DriverNamesThatCouldAddItemsAreNotPlain) {
  EXPECT_TRUE(IsPlainDriverName("Microsoft Access Driver (*.mdb, *.accdb)"));
  EXPECT_TRUE(IsPlainDriverName("Controlador Microsoft Access (*.mdb)"));
  // The name is placed between the braces of Driver={...}. With "X};PWD=y" the item would end
  // after X and a PWD item would follow, so a name that could do this is refused, as are outer
  // blanks and control characters such as a tab.
  for (const char* name : {"", " X", "X ", "X};PWD=y", "X;DBQ=z", "a{b", "a=b", "a\tb"}) {
    EXPECT_FALSE(IsPlainDriverName(name)) << name;
  }
}

TEST(OdbcText, NamedParametersBecomeMarkersOutsideQuotesAndComments) {
  // params has one entry per marker, in marker order, so a repeated name appears again: ":a ... :b
  // ... :a" gives a, b, a. A caller can bind by position without removing duplicates. The doubled
  // quote in 'it''s :x' does not end the literal, and neither the cast "::int" nor the time 12:30
  // holds a parameter.
  const struct {
    const char* sql;
    const char* expected;
    std::vector<std::string> params;
  } cases[] = {
      {"select * from t where Id = :Id", "select * from t where Id = ?", {"Id"}},
      {"x = :a and y = :b or z = :a", "x = ? and y = ? or z = ?", {"a", "b", "a"}},
      {"where s = ':x' and \"c:y\" = `:z` and [:w] = 1",
       "where s = ':x' and \"c:y\" = `:z` and "
       "[:w] = 1",
       {}},
      {"where a = 'it''s :x' and b = :y", "where a = 'it''s :x' and b = ?", {"y"}},
      {"-- :x\nselect 1::int, '12:30', 12:30 /* :y */",
       "-- :x\nselect 1::int, '12:30', 12:30 /* "
       ":y */",
       {}},
  };
  for (const auto& c : cases) {
    const PositionalSql result = ToPositionalMarkers(c.sql);
    EXPECT_EQ(result.sql, c.expected) << c.sql;
    EXPECT_EQ(result.params, c.params) << c.sql;
  }
}

// Both layers read "top N" with SplitTop: the ODBC layer sends the rest to a
// driver without "top" with a row limit, the SQLite layer adds a LIMIT.
TEST(SqlText, TopNIsTakenOutOfALeadingSelect) {
  // Only the words "top N" are cut, so the blanks on both sides remain and "select top 1 *" leaves
  // two. Comments before the select and a "distinct" after it are allowed. Where no row count is
  // recognised, as with "top 1x" or the ten-digit number, the SQL stays untouched and rows is
  // empty.
  const struct {
    const char* sql;
    const char* expected;
    std::optional<int64_t> rows;
    const char* with_limit;
  } cases[] = {
      {"select top 1 * from tbl_app_log", "select  * from tbl_app_log", 1,
       "select  * from tbl_app_log limit 1"},
      {"  SELECT DISTINCT TOP 25 Desc FROM t;\n", "  SELECT DISTINCT  Desc FROM t;\n", 25,
       "  SELECT DISTINCT  Desc FROM t limit 25"},
      {"-- newest\n/* two */ select top 2 Id from t", "-- newest\n/* two */ select  Id from t", 2,
       "-- newest\n/* two */ select  Id from t limit 2"},
      {"select * from top", "select * from top", std::nullopt, nullptr},
      {"select topx from t", "select topx from t", std::nullopt, nullptr},
      {"select top x from t", "select top x from t", std::nullopt, nullptr},
      {"select top 1x from t", "select top 1x from t", std::nullopt, nullptr},
      {"select top 1234567890 * from t", "select top 1234567890 * from t", std::nullopt, nullptr},
      {"update t set a = 1", "update t set a = 1", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    const TopSplit split = SplitTop(c.sql);
    EXPECT_EQ(split.sql, c.expected) << c.sql;
    EXPECT_EQ(split.rows, c.rows) << c.sql;
    // A null with_limit means that the text must come back unchanged. Otherwise the limit goes at
    // the end, after a closing semicolon and line break are removed; left in place, they would
    // separate it from its statement.
    EXPECT_EQ(RewriteTop(c.sql), c.with_limit != nullptr ? c.with_limit : c.sql) << c.sql;
  }
}

// A failed parse becomes the word "refused", so good and bad rows fit one string comparison. Nine
// decimals of a day are about 0.09 ms, fine enough to tell neighbouring milliseconds apart.
std::string Days(std::string_view text) {
  DateTime value;
  if (!ParseOdbcDateTime(text, &value)) return "refused";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.9f", value.days);
  return buffer;
}

// Must print with the same format as the overload above, since the expected strings built here are
// compared with its output.
std::string Days(DateTime value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.9f", value.days);
  return buffer;
}

// Both layers read date texts with ParseDateText; the ODBC layer also takes
// the bare day count a driver renders for a REAL.
TEST(OdbcText, DateTimeTextsBecomeDayCountsToTheMillisecond) {
  // Before the epoch the time of day is subtracted from the day number: 1899-12-29 is day -1, so
  // 06:00 gives -1 - 0.25 = -1.25. Rounding comes before the range check: on 9999-12-31 the
  // fraction .9994 becomes .999 and passes, while .9996 would reach year 10000 and is refused.
  // Nanosecond digits are the finest taken, as ten digits are refused.
  const struct {
    int line;
    const char* text;
    std::string days;
  } cases[] = {
      {__LINE__, "2016-05-31 13:04:05.123", Days(MakeDateTime(2016, 5, 31, 13, 4, 5, 123))},
      {__LINE__, "2016-05-31 13:04:05", Days(MakeDateTime(2016, 5, 31, 13, 4, 5))},
      {__LINE__, "2016-05-31T13:04", Days(MakeDateTime(2016, 5, 31, 13, 4))},
      {__LINE__, "2016-05-31", Days(MakeDateTime(2016, 5, 31))},
      {__LINE__, "2016-05-31 13:04:05.12", Days(MakeDateTime(2016, 5, 31, 13, 4, 5, 120))},
      {__LINE__, "2016-05-31 13:04:05.1234999", Days(MakeDateTime(2016, 5, 31, 13, 4, 5, 123))},
      {__LINE__, "2016-05-31 13:04:05.1235", Days(MakeDateTime(2016, 5, 31, 13, 4, 5, 124))},
      {__LINE__, "1899-12-29 06:00:00", "-1.250000000"},
      // A fraction rounding up to midnight is the next day, also before the epoch.
      {__LINE__, "1899-12-29 23:59:59.9996", "0.000000000"},
      {__LINE__, "1899-12-28 23:59:59.9999", "-1.000000000"},
      {__LINE__, "2024-02-29 23:59:59.99999", Days(MakeDateTime(2024, 3, 1))},
      {__LINE__, "0100-01-01", Days(MakeDateTime(100, 1, 1))},
      {__LINE__, "9999-12-31 23:59:59.9994", Days(MakeDateTime(9999, 12, 31, 23, 59, 59, 999))},
      // The SQLite driver renders a REAL day count as it is stored.
      {__LINE__, "45351.5", "45351.500000000"},
      {__LINE__, "-657434.999999999", "-657434.999999999"},
      // Outside the years 100 to 9999 once rounded, as the formatter decides.
      {__LINE__, "0099-12-31", "refused"},
      {__LINE__, "9999-12-31 23:59:59.9996", "refused"},
      {__LINE__, "2958465.9999999999", "refused"},
      {__LINE__, "-657435", "refused"},
      {__LINE__, "1e9", "refused"},
      // Not a date text.
      {__LINE__, "", "refused"},
      {__LINE__, "garbage", "refused"},
      {__LINE__, "nan", "refused"},
      {__LINE__, "2016-02-30", "refused"},
      {__LINE__, "2016-05-31 24:00:00", "refused"},
      {__LINE__, "2016-05-31 13:60", "refused"},
      {__LINE__, "2016-05-31 13:04:05.", "refused"},
      {__LINE__, "2016-05-31 13:04.5", "refused"},
      {__LINE__, "2016-05-31 13:04:05.1234567891", "refused"},
      {__LINE__, "2016-05-31x", "refused"},
      {__LINE__, "2016-05-31 13:04:5", "refused"},
      {__LINE__, "07/03/2017", "refused"},
  };
  // A const char* selects the string_view overload, so this call parses the text.
  for (const auto& c : cases) EXPECT_EQ(Days(c.text), c.days) << "case at line " << c.line;
}

TEST(OdbcText, Utf16RoundTripsAndInvalidUnitsBecomeReplacementCharacters) {
  const std::string text = "Exportación Año ñ € \xF0\x9F\x98\x80";
  const std::u16string units = ToUtf16(text);
  EXPECT_EQ(units.size(), 22u);  // the emoji takes two units
  std::string back;
  AppendUtf8(units.data(), units.size(), &back);
  EXPECT_EQ(back, text);

  // Holds a high surrogate before a letter, a low one alone, and a high one at the very end. Each
  // gives one replacement, and the b between them must survive.
  const char16_t broken[] = {u'a', 0xD800, u'b', 0xDC00, 0xD83D};
  std::string repaired;
  AppendUtf8(broken, 5, &repaired);
  // The expected text is split before b because b is a hex digit and would otherwise be read as
  // part of the escape \xBD.
  EXPECT_EQ(repaired,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  // One U+FFFD per maximal ill-formed subpart, as base/utf8.h reads them.
  EXPECT_EQ(ToUtf16("a\xC3(\xED\xA0\x80"), std::u16string(u"a\uFFFD(\uFFFD\uFFFD\uFFFD"));
  // E2 82 begins a three-byte sequence that 0x41 cannot finish. The two bytes give one
  // replacement, and the A is kept, not swallowed.
  EXPECT_EQ(ToUtf16("\xE2\x82\x41"), std::u16string(u"\uFFFDA"));
  EXPECT_EQ(ToUtf16("\xF0\x9F\x98z\xF0\x9F\x98\x80"), std::u16string(u"\uFFFDz\U0001F600"));
}

// The type table of docs/database-layers.md, by ODBC type code.
TEST(OdbcTypes, EachReportedTypeReadsItsKinds) {
  // For character codes the type name can override the code: 12 is text as VARCHAR, decimal as
  // CURRENCY and boolean as bool. This serves drivers that report such columns as characters. An
  // empty group means that the type has no supported kind, so the column is not silently taken as
  // text.
  const struct {
    int sql_type;
    const char* type_name;
    std::optional<KindGroup> group;
  } cases[] = {
      {4, "INTEGER", KindGroup::kInteger},     // SQL_INTEGER
      {5, "SMALLINT", KindGroup::kInteger},    // SQL_SMALLINT
      {-6, "BYTE", KindGroup::kInteger},       // SQL_TINYINT
      {-5, "int8", KindGroup::kInteger},       // SQL_BIGINT
      {8, "DOUBLE", KindGroup::kFloat},        // SQL_DOUBLE
      {6, "float8", KindGroup::kFloat},        // SQL_FLOAT
      {7, "REAL", KindGroup::kFloat},          // SQL_REAL
      {2, "CURRENCY", KindGroup::kDecimal},    // SQL_NUMERIC
      {3, "DECIMAL", KindGroup::kDecimal},     // SQL_DECIMAL
      {-7, "BIT", KindGroup::kBoolean},        // SQL_BIT
      {93, "DATETIME", KindGroup::kDateTime},  // SQL_TYPE_TIMESTAMP
      {91, "date", KindGroup::kDateTime},      // SQL_TYPE_DATE
      {11, "DATETIME", KindGroup::kDateTime},  // SQL_TIMESTAMP (ODBC 2)
      {1, "CHAR", KindGroup::kText},           // SQL_CHAR
      {12, "VARCHAR", KindGroup::kText},       // SQL_VARCHAR
      {-1, "MEMO", KindGroup::kText},          // SQL_LONGVARCHAR
      {-8, "WCHAR", KindGroup::kText},         // SQL_WCHAR
      {-9, "varchar", KindGroup::kText},       // SQL_WVARCHAR
      {-10, "text", KindGroup::kText},         // SQL_WLONGVARCHAR
      {12, "CURRENCY", KindGroup::kDecimal},   // the SQLite driver's currency
      {12, "decimal", KindGroup::kDecimal},    // the SQLite driver's decimal
      {12, "bool", KindGroup::kBoolean},       // PostgreSQL's BoolsAsChar
      // Every character type name of the documented table, in any case.
      {12, "NUMERIC", KindGroup::kDecimal},
      {-9, "numeric", KindGroup::kDecimal},
      {12, "MONEY", KindGroup::kDecimal},
      {-1, "Money", KindGroup::kDecimal},
      {12, "BOOLEAN", KindGroup::kBoolean},
      {-9, "boolean", KindGroup::kBoolean},
      {1, "BOOL", KindGroup::kBoolean},
      {-2, "BINARY", std::nullopt},  // SQL_BINARY
      {-11, "GUID", std::nullopt},   // SQL_GUID
      {92, "time", std::nullopt},    // SQL_TYPE_TIME
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OdbcKindGroup(c.sql_type, c.type_name), c.group) << c.sql_type << " " << c.type_name;
  }
}

}  // namespace
}  // namespace vorta
