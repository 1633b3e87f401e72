// The local clock, behind an interface so tests can pin "now" (claim and file
// stamps, log prefixes, several saves within one millisecond).
#pragma once

#include <memory>

#include "data/value.h"

namespace vorta {

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time, to the millisecond.
  virtual DateTime Now() = 0;
};

// The platform's wall clock in the local time zone.
std::unique_ptr<Clock> CreateSystemClock();

// Builds a DateTime from calendar fields (month 1-12, day 1-31).
DateTime MakeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int millisecond = 0);

}  // namespace vorta
