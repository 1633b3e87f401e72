// What the locale-source tests of both platforms share: a locale's items as
// the format-settings record holds them, one table row per locale, and the
// test that reads the locale of every row (locale_source_test.cc). Each
// platform's test file gives its rows and how its source reads a locale.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "base/format_settings.h"

namespace vorta {

struct LocaleCase {
  std::string name;  // as the platform names it: "es_MX.UTF-8", "es-MX"
  std::string decimal, date, time, short_date, long_date, long_time, am, pm;
  std::string jan_short, may_long, sunday_short, monday_long;
  std::string time_text;  // 19:09:11 written with the long time pattern

  bool operator==(const LocaleCase&) const = default;
};

// Every field with its name, so that a failed comparison shows which differs.
void PrintTo(const LocaleCase& row, std::ostream* out);

// The row that `settings` gives, named `name`.
LocaleCase RowOf(const std::string& name, const FormatSettings& settings);

// Per platform: the locales of the table, and the record its locale source
// gives for the locale a row names.
std::span<const LocaleCase> PlatformLocales();
FormatSettings ReadPlatformLocale(const std::string& name);

}  // namespace vorta
