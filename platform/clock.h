// The local clock, behind an interface so tests can pin "now" (claim and file
// stamps, log prefixes, several saves within one millisecond).
#pragma once

#include <memory>

#include "base/date_time.h"

namespace vorta {

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time, to the millisecond.
  virtual DateTime Now() = 0;
};

// The platform's wall clock in the local time zone.
std::unique_ptr<Clock> CreateSystemClock();

// Minutes the local time zone is ahead of UTC now (negative west of
// Greenwich), daylight saving time included: what turns a local time of the
// clock into an instant that monitoring compares across machines.
int CurrentUtcOffsetMinutes();

}  // namespace vorta
