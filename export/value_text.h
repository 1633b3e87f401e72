// Value texts: how a column value of each kind becomes element text. The
// appenders write into a caller's buffer so that the hot path allocates nothing
// beyond the growth of that buffer. An empty DecimalSeparator is taken as "."
// (a number text without its separator would read as another number).
#pragma once

#include <cstddef>
#include <string>

#include "base/date_time_format.h"
#include "base/format_settings.h"
#include "base/value.h"

namespace vorta {

// Formats values by one settings record; holds the compiled general date-time
// patterns so that they are parsed once.
class ValueTexts {
 public:
  // REQUIRES: `settings` outlives this object.
  explicit ValueTexts(const FormatSettings& settings);

  // Appends the value text of `value` (nothing for a null) to `out`.
  void Append(const Value& value, std::string* out) const;

  // The pieces, for callers that hold a bare value.
  void AppendInteger(int64_t value, std::string* out) const;
  void AppendFloat(double value, std::string* out) const;
  // Throws Error for a date-time outside the years 100 to 9999.
  void AppendDateTime(DateTime value, std::string* out) const;
  // Throws Error for a scale outside 0 to 19.
  void AppendDecimal(const Decimal& value, std::string* out) const;

  const FormatSettings& settings() const { return settings_; }

 private:
  const FormatSettings& settings_;
  std::string decimal_separator_;
  size_t separator_size_;
  DateTimePattern short_date_;
  DateTimePattern long_time_;
};

// Integer value of an integer or auto-increment column: 0 for null. Throws
// Error for a value of another kind.
int64_t IntegerValue(const Value& value);
// Date-time value of a date-time column: 0 (1899-12-30 00:00) for null.
// Throws Error for a value of another kind.
DateTime DateTimeValue(const Value& value);

}  // namespace vorta
