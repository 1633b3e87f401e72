// The platform's regional settings, as the items the format settings are built
// from (the platform stand-in for a desktop locale database). One
// implementation per platform: locale_source_posix.cc reads a POSIX locale
// through newlocale / nl_langinfo_l and never touches the process's global locale.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorta {

// Each item in the form regional settings give it, before the defaults and
// adaptations of the format settings; nullopt for an item the source lacks.
// Patterns are in the date-time pattern language.
struct LocaleItems {
  std::optional<std::string> decimal_separator;
  std::optional<std::string> date_separator;
  std::optional<std::string> time_separator;
  std::optional<std::string> short_date_format;
  std::optional<std::string> long_date_format;
  std::optional<std::string> time_am_string;
  std::optional<std::string> time_pm_string;
  std::optional<int> time_leading_zero;     // not 0: the hour has a leading zero
  std::optional<int> time_clock;            // 0: 12-hour clock; 1: 24-hour clock
  std::optional<int> time_marker_position;  // not 0: am/pm stands before the time
  std::array<std::optional<std::string>, 12> short_month_names;  // January first
  std::array<std::optional<std::string>, 12> long_month_names;
  std::array<std::optional<std::string>, 7> short_day_names;  // Sunday first
  std::array<std::optional<std::string>, 7> long_day_names;
  int calendar_type = 1;      // 1 Gregorian; 3, 4 and 5 are calendars with eras
  bool cjk_language = false;  // primary language Chinese, Japanese or Korean
};

// Reads the locale `name` ("" = the user's LANG / LC_* settings). A locale that
// is not installed or not valid reads as the "C" locale. Texts come as UTF-8.
LocaleItems ReadLocaleItems(const std::string& name);

// How the POSIX source turns a strftime date format into the pattern language:
// "%d.%m.%Y" gives "dd.MM.yyyy"; ASCII letters of the format are quoted. Gives
// nullopt when the format holds a conversion the pattern language cannot write.
std::optional<std::string> PatternFromStrftime(std::string_view format);

}  // namespace vorta
