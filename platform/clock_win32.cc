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

}  // namespace vorta
