// Format-settings records shared by the formatter and value-text tests.
#pragma once

#include "base/format_settings.h"

namespace vorta::testing {

// Settings P: full stop, slash, colon; day first; 24-hour clock.
inline FormatSettings SettingsP() {
  FormatSettings s;
  s.decimal_separator = ".";
  s.date_separator = "/";
  s.time_separator = ":";
  s.short_date_format = "dd/MM/yyyy";
  s.long_date_format = "dddd, d' de 'mmmm' de 'yyyy";
  s.short_time_format = "hh:mm";
  s.long_time_format = "hh:mm:ss";
  s.time_am_string = "AM";
  s.time_pm_string = "PM";
  return s;
}

// Settings Q: decimal comma, full stop between date fields (the locale pattern
// d.M.yyyy adapted to d/M/yyyy), 12-hour clock with the designator behind.
inline FormatSettings SettingsQ() {
  FormatSettings s;
  s.decimal_separator = ",";
  s.date_separator = ".";
  s.time_separator = ":";
  s.short_date_format = "d/M/yyyy";
  s.long_time_format = "h:mm:ss AMPM";
  s.time_am_string = "AM";
  s.time_pm_string = "PM";
  return s;
}

}  // namespace vorta::testing
