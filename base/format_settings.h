// The format-settings record: separators, date and time patterns, and month and
// day names of the user's regional settings, loaded once at start-up and used
// by every value text and date-time text of the run. The file that pins fields
// is described in docs/format-settings.md.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorta {

class DateTimePattern;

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

struct FormatSettings {
  std::string decimal_separator = ".";
  std::string date_separator = "/";
  std::string time_separator = ":";
  std::string short_date_format = "m/d/yy";
  std::string long_date_format = "mmmm d, yyyy";
  std::string short_time_format = "h:mm AMPM";
  std::string long_time_format = "h:mm:ss AMPM";
  std::string time_am_string = "am";
  std::string time_pm_string = "pm";
  std::array<std::string, 12> short_month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> long_month_names = {"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};
  std::array<std::string, 7> short_day_names = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> long_day_names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
};

// The record from a locale's items: an item the source lacks takes its
// default, locale date patterns are adapted, and the time patterns are built
// from the clock items.
FormatSettings FormatSettingsFromLocale(const LocaleItems& items);

// The largest format-settings file accepted; a real one is well under 2 KiB.
inline constexpr size_t kMaxFormatSettingsFileBytes = 64 * 1024;

// Pins every field that `content`, the settings file at `path`, names.
// Throws Error naming the file (and the line) when it is malformed or larger
// than kMaxFormatSettingsFileBytes. The platform reads the file
// (ApplyFormatSettingsFile in platform/locale_source.h).
void ApplyFormatSettingsText(const std::string& path, std::string_view content,
                             FormatSettings* settings);

}  // namespace vorta
