// The wall clock on Windows: GetLocalTime, the local time to the millisecond.
#include <windows.h>

#include "platform/clock.h"

namespace vorta {
namespace {

class SystemClock : public Clock {
 public:
  DateTime Now() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return MakeDateTime(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                        now.wMilliseconds);
  }
};

}  // namespace

std::unique_ptr<Clock> CreateSystemClock() { return std::make_unique<SystemClock>(); }

int CurrentUtcOffsetMinutes() {
  // Bias: minutes UTC is ahead of local standard time; the daylight or
  // standard bias is added according to the time of year in force now.
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  return static_cast<int>(-bias);
}

}  // namespace vorta
