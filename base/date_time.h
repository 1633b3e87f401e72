// Date-time arithmetic on the stored form (days since 1899-12-30 00:00:00,
// the fraction being the time of day): the one epoch, the one range of years
// the system reads and writes, and whole milliseconds.
#pragma once

#include <cstdint>

#include "base/value.h"

namespace vorta {

inline constexpr int64_t kMillisecondsPerDay = 86'400'000;
// Day counts of 0001-01-01 and 9999-12-31: the calendar the system writes.
inline constexpr int64_t kFirstDay = -693593;
inline constexpr int64_t kLastDay = 2958465;
// Day count of 1899-12-30 from 1970-01-01.
inline constexpr int64_t kEpochFrom1970 = -25569;

// Builds a DateTime from calendar fields (month 1-12, day 1-31).
DateTime MakeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int millisecond = 0);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// A stamp's whole milliseconds since the epoch, and back. Stamps are taken
// from the clock, so they are never before the epoch.
int64_t ToMilliseconds(DateTime value);
DateTime FromMilliseconds(int64_t milliseconds);

}  // namespace vorta
