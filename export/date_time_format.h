// The date-time formatter. A pattern is compiled once against a settings
// record (so the embedded patterns c, ddddd, t, tt... are resolved then) and
// formats any number of date-times without parsing again.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "data/value.h"
#include "export/format_settings.h"

namespace vorta {

class DateTimePattern {
 public:
  // REQUIRES: `settings` outlives the pattern.
  DateTimePattern(std::string_view pattern, const FormatSettings& settings);
  ~DateTimePattern();
  DateTimePattern(DateTimePattern&&) noexcept;
  DateTimePattern& operator=(DateTimePattern&&) noexcept;

  // Appends the text of `value` to `out`.
  void AppendTo(DateTime value, std::string* out) const;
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
