/*
 * Builds stored day counts from calendar fields and converts them to whole milliseconds and back;
 * the day constants of the header are checked against DaysFromCivil at compile time.
 */
#include "base/date_time.h"

#include <cmath>

namespace vorta {

static_assert(DaysFromCivil(1899, 12, 30) == kEpochFrom1970);
static_assert(DaysFromCivil(kFirstYear, 1, 1) - kEpochFrom1970 == kFirstDay);
static_assert(DaysFromCivil(kLastYear, 12, 31) - kEpochFrom1970 == kLastDay);

DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond) {
  // Subtracting the negative kEpochFrom1970 moves day zero to 1899-12-30: 1970-01-01 gives 0 +
  // 25569. The fields are not checked.
  const int64_t days = DaysFromCivil(year, month, day) - kEpochFrom1970;
  const double fraction = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) /
                          static_cast<double>(kMillisecondsPerDay);
  // Before the epoch the stored fraction still counts forward from midnight
  // while the day count is negative: -1.25 is 1899-12-29 06:00.
  return DateTime{days < 0 ? static_cast<double>(days) - fraction
                           : static_cast<double>(days) + fraction};
}

int64_t ToMilliseconds(DateTime value) {
  // Rounding, not truncating, absorbs the division error left by FromMilliseconds.
  return std::llround(value.days * static_cast<double>(kMillisecondsPerDay));
}

DateTime FromMilliseconds(int64_t milliseconds) {
  return DateTime{static_cast<double>(milliseconds) / static_cast<double>(kMillisecondsPerDay)};
}

}  // namespace vorta
