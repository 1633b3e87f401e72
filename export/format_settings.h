// The format-settings record: separators, date and time patterns, and month and
// day names of the user's regional settings, loaded once at start-up and used
// by every value text and date-time text of the run. The file that pins fields
// is described in docs/format-settings.md.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace vorta {

class DateTimePattern;

struct LocaleItems;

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

// Loads the record for this process: from the platform's locale, then every
// field named in the file at `override_path` (empty: none) pins its value.
// Throws Error naming the file and line when the file is malformed.
FormatSettings LoadFormatSettings(const std::string& override_path);

// The record from a locale's items: an item the source lacks takes its
// default, locale date patterns are adapted, and the time patterns are built
// from the clock items.
FormatSettings FormatSettingsFromLocale(const LocaleItems& items);

// Pins every field that the settings file at `path` names. Throws Error naming
// the file (and the line) when it cannot be read or is malformed.
void ApplyFormatSettingsFile(const std::string& path, FormatSettings* settings);

}  // namespace vorta
