// Texts the ODBC layer builds or converts without a driver: UTF-16 from and to
// UTF-8, the ODBC connection string of one database file (template, quoting,
// password), and the exporter's SQL adapted to ODBC (":name" parameters to "?"
// markers, "select top N" taken out for drivers that do not speak it). Pure
// functions, so every rule is unit-tested on any machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "base/value.h"

namespace vorta {

// Appends UTF-16 `units` as UTF-8; an unpaired surrogate becomes U+FFFD.
// A template so that both char16_t and the platform's SQLWCHAR convert in place.
template <typename Unit>
void AppendUtf8(const Unit* units, size_t count, std::string* out) {
  for (size_t i = 0; i < count; ++i) {
    char32_t c = static_cast<uint16_t>(units[i]);
    if (c >= 0xD800 && c <= 0xDFFF) {
      const char32_t low = i + 1 < count ? static_cast<uint16_t>(units[i + 1]) : 0;
      if (c <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = kReplacementCharacter;
      }
    }
    AppendCodePoint(c, out);
  }
}

// `utf8` as UTF-16; each maximal ill-formed subpart (base/utf8.h) becomes one
// U+FFFD.
std::u16string ToUtf16(std::string_view utf8);

// `value` as it stands in an ODBC connection string: unchanged when plain,
// otherwise in braces with every "}" doubled, so it can only ever be the value
// of its own item. (Some drivers take braces literally: a value that needs them
// then names nothing, which fails safely.)
std::string QuoteOdbcValue(std::string_view value);

// The name of a database file without folders ("/" or "\") and without its
// extension: "C:\QOLT_Tendaro_5\empresa001.mdb" gives "empresa001".
std::string DatabaseFileName(std::string_view file);

// How a driver takes the PWD item: any value, in braces when it needs them;
// or bare only (the Access driver, whose documentation says PWD holds no
// special characters, braces among them).
enum class PasswordForm { kQuoted, kBareOnly };

// Why `password` cannot be written for a driver that takes `form`; nullopt
// when it can. The reason names the characters, never the password.
std::optional<std::string> PasswordProblem(std::string_view password, PasswordForm form);

// The connection string for the database file `file`: `connection_template`
// with every "{file}" replaced by the file and every "{name}" by its
// DatabaseFileName, each quoted; followed by "PWD=password" when the
// password is not empty, bare when it can be, else in braces.
// REQUIRES: !PasswordProblem(password, form).
std::string OdbcConnectionString(std::string_view connection_template, std::string_view file,
                                 std::string_view password,
                                 PasswordForm form = PasswordForm::kQuoted);

// Whether `name` can stand as a driver's name in "Driver={name}": printable,
// without braces, ";" or "=" and not blank, so that a setting naming the
// driver adds no item to the connection string.
bool IsPlainDriverName(std::string_view name);

// The value of item `key` (compared without case) in an ODBC connection
// string; nullopt when absent. For messages: the driver's name.
std::optional<std::string> FindOdbcItem(std::string_view connection_string, std::string_view key);

// The two Access drivers, the newer first.
inline constexpr std::string_view kAccessDrivers[] = {"Microsoft Access Driver (*.mdb, *.accdb)",
                                                      "Microsoft Access Driver (*.mdb)"};

// The connection template of the first Access driver of `installed` (names as
// the driver manager lists them); nullopt when neither is installed. With
// `pinned` (VORTA_ACCESS_DRIVER), that driver only, installed or not (the
// driver manager then tells what is wrong).
std::optional<std::string> AccessTemplate(const std::vector<std::string>& installed,
                                          std::string_view pinned = {});

// The exporter's SQL as ODBC takes it: each ":name" outside quotes and
// comments becomes "?", and `params` lists the names in marker order (a name
// used twice is listed twice).
struct PositionalSql {
  std::string sql;
  std::vector<std::string> params;
  bool several_statements = false;  // a ";" outside quotes with more SQL after it
};
PositionalSql ToPositionalMarkers(std::string_view sql);

// Reads a date-time as a driver renders it in text: a date text as
// ParseDateText reads it (db/field_text.h) with up to nine fraction digits, or a bare day count
// (the SQLite driver's REAL day counts), in the years kFirstYear to kLastYear once rounded to the
// millisecond; false when `text` is neither.
bool ParseOdbcDateTime(std::string_view text, DateTime* out);

}  // namespace vorta
