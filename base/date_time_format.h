// The date-time formatter. A pattern is compiled once against a settings
// record (so the separators and the embedded patterns c, ddddd, t, tt... are
// resolved then, and the names it writes copied, so the pattern needs the record
// no longer) and formats any number of date-times without parsing again.
// Every pattern is valid: characters that are not tokens are written as they are.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/format_settings.h"
#include "base/value.h"

namespace vorta {

// A date-time rounded to the millisecond and split into calendar fields.
struct DateTimeParts {
  int year = 1899;  // kFirstYear..kLastYear (base/date_time.h)
  int month = 12;   // 1..12
  int day = 30;     // 1..31
  int weekday = 6;  // 0 Sunday .. 6 Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  bool AtMidnight() const { return hour == 0 && minute == 0 && second == 0 && millisecond == 0; }
};

// Rounds `value` to the nearest millisecond (exactly, carrying into the next
// day) and splits it. Throws Error when the value is not a date of the years
// 100 to 9999 (IsInDateRange).
DateTimeParts SplitDateTime(DateTime value);

class DateTimePattern {
 public:
  DateTimePattern(std::string_view pattern, const FormatSettings& settings);
  ~DateTimePattern();
  DateTimePattern(DateTimePattern&&) noexcept;
  DateTimePattern& operator=(DateTimePattern&&) noexcept;

  // Appends the text of `value` to `out`. Throws Error for a value outside
  // the years 100 to 9999 (see SplitDateTime).
  void AppendTo(DateTime value, std::string* out) const;
  void AppendTo(const DateTimeParts& parts, std::string* out) const;
  std::string Format(DateTime value) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

// The system's three fixed patterns.
inline constexpr std::string_view kStampPattern = "ddmmyyyyhhnnsszzz";
inline constexpr std::string_view kLogPrefixPattern = "dd/mmm/yyyy HH:MM";
inline constexpr std::string_view kSalesDatePattern = "yyyy-mm-dd HH:MM:ss";

}  // namespace vorta
