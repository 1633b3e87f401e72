#include "data/clock.h"

namespace vorta {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr long DaysFromCivil(long year, int month, int day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long year_of_era = year - era * 400;
  const long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

constexpr long kEpochOffset = DaysFromCivil(1899, 12, 30);

}  // namespace

DateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond) {
  const long days = DaysFromCivil(year, month, day) - kEpochOffset;
  const double fraction =
      (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
  // Before the epoch the stored fraction still counts forward from midnight
  // while the day count is negative: -1.25 is 1899-12-29 06:00.
  return DateTime{days < 0 ? static_cast<double>(days) - fraction
                           : static_cast<double>(days) + fraction};
}

}  // namespace vorta
