// Date-time arithmetic on the stored form (days since 1899-12-30 00:00:00,
// the fraction being the time of day): the one epoch, the one range of years
// the system reads and writes, and whole milliseconds.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "base/value.h"

namespace vorta {

inline constexpr int64_t kMillisecondsPerDay = 86'400'000;
// The one range of dates the system reads and writes: the years 100 to 9999,
// those the stores' database engine holds. A value outside it is refused when
// read from a database and when formatted.
inline constexpr int kFirstYear = 100;
inline constexpr int kLastYear = 9999;
// Day counts of 0100-01-01 and 9999-12-31.
inline constexpr int64_t kFirstDay = -657434;
inline constexpr int64_t kLastDay = 2958465;
// Day count of 1899-12-30 from 1970-01-01.
inline constexpr int64_t kEpochFrom1970 = -25569;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

static_assert(DaysFromCivil(1899, 12, 30) == kEpochFrom1970);
static_assert(DaysFromCivil(kFirstYear, 1, 1) - kEpochFrom1970 == kFirstDay);
static_assert(DaysFromCivil(kLastYear, 12, 31) - kEpochFrom1970 == kLastDay);

// Builds a DateTime from calendar fields (month 1-12, day 1-31).
inline DateTime MakeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0, int millisecond = 0) {
  const int64_t days = DaysFromCivil(year, month, day) - kEpochFrom1970;
  const double fraction = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) /
                          static_cast<double>(kMillisecondsPerDay);
  // Before the epoch the stored fraction still counts forward from midnight
  // while the day count is negative: -1.25 is 1899-12-29 06:00.
  return DateTime{days < 0 ? static_cast<double>(days) - fraction
                           : static_cast<double>(days) + fraction};
}

// A date-time rounded to the nearest millisecond (exactly, half up, carrying
// into the next day): its day count and the millisecond of that day.
struct DayAndMillisecond {
  int64_t day = 0;
  int64_t millisecond = 0;  // 0 .. kMillisecondsPerDay - 1
};

// `value` rounded; nullopt when it is not finite or its rounded day lies
// outside kFirstDay..kLastDay. Before the epoch the day count is negative
// while the fraction still counts forward from that day's midnight.
// (Defined below, inline: every date-time text of a run rounds its value.)
inline std::optional<DayAndMillisecond> RoundToMillisecond(DateTime value);

// True when `value` is a date-time of the years kFirstYear to kLastYear.
inline bool IsInDateRange(DateTime value) { return RoundToMillisecond(value).has_value(); }

// A stamp's whole milliseconds since the epoch, and back. Stamps are taken
// from the clock, so they are never before the epoch.
inline int64_t ToMilliseconds(DateTime value) {
  return std::llround(value.days * static_cast<double>(kMillisecondsPerDay));
}
inline DateTime FromMilliseconds(int64_t milliseconds) {
  return DateTime{static_cast<double>(milliseconds) / static_cast<double>(kMillisecondsPerDay)};
}

// Rounds a day fraction in [0, 1) to whole milliseconds, half up, from the
// exact product: fraction * 86400000 == product + error exactly (fma), so
// the comparison with the half is made on the exact value.
inline int64_t RoundFractionToMillis(double fraction) {
  constexpr double kPerDay = static_cast<double>(kMillisecondsPerDay);
  const double product = fraction * kPerDay;
  const double error = std::fma(fraction, kPerDay, -product);
  const double whole = std::floor(product);
  const double rest = product - whole;  // exact
  // rest - 0.5 is exact whenever rest >= 0.25, the only case where it matters.
  return static_cast<int64_t>(whole) + (rest - 0.5 >= -error ? 1 : 0);
}

inline std::optional<DayAndMillisecond> RoundToMillisecond(DateTime value) {
  const double days = value.days;
  // Also false for NaN; well beyond the range, so the cast below is defined.
  if (!(std::fabs(days) < 1e7)) return std::nullopt;
  const double whole = std::trunc(days);
  DayAndMillisecond rounded{static_cast<int64_t>(whole),
                            RoundFractionToMillis(std::fabs(days - whole))};
  if (rounded.millisecond == kMillisecondsPerDay) {
    rounded.millisecond = 0;
    ++rounded.day;
  }
  if (rounded.day < kFirstDay || rounded.day > kLastDay) return std::nullopt;
  return rounded;
}

}  // namespace vorta
