#include "platform/crash_point.h"

#if defined(VORTA_CRASH_POINTS)

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/date_time.h"

namespace vorta {
namespace {

struct CrashSetting {
  std::string step;  // empty: no crash point is armed
  long nth = 0;
  bool terminate = false;
  std::string wait_for;  // ":WAIT=<file>": pauses there until the file exists
  long passes = 0;
};

CrashSetting ReadSetting() {
  CrashSetting setting;
  const char* value = std::getenv("VORTA_TEST_CRASH_AT");
  if (value == nullptr) return setting;
  const std::string text = value;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return setting;
  setting.step = text.substr(0, colon);
  setting.nth = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  setting.terminate = text.find(":SIGTERM", colon + 1) != std::string::npos;
  if (const size_t wait = text.find(":WAIT=", colon + 1); wait != std::string::npos) {
    setting.wait_for = text.substr(wait + 6);
  }
  return setting;
}

class PinnedClock : public Clock {
 public:
  explicit PinnedClock(DateTime now) : now_(now) {}
  DateTime Now() override { return now_; }

 private:
  DateTime now_;
};

// The digits of `text` from `at`, `count` of them, as a number.
int Digits(const std::string& text, size_t at, size_t count) {
  return std::stoi(text.substr(at, count));
}

}  // namespace

std::unique_ptr<Clock> TestClockOr(std::unique_ptr<Clock> clock) {
  const char* value = std::getenv("VORTA_TEST_CLOCK");
  if (value == nullptr) return clock;
  const std::string text = value;
  if (text.size() != 17 || text.find_first_not_of("0123456789") != std::string::npos) {
    return clock;
  }
  return std::make_unique<PinnedClock>(
      MakeDateTime(Digits(text, 4, 4), Digits(text, 2, 2), Digits(text, 0, 2), Digits(text, 8, 2),
                   Digits(text, 10, 2), Digits(text, 12, 2), Digits(text, 14, 3)));
}

void CrashPoint(std::string_view step) {
  static CrashSetting setting = ReadSetting();
  if (setting.step.empty() || step != setting.step || ++setting.passes != setting.nth) return;
  if (setting.terminate) {
    std::raise(SIGTERM);
    return;
  }
  if (!setting.wait_for.empty()) {
    for (;;) {
      if (std::FILE* go = std::fopen(setting.wait_for.c_str(), "rb")) {
        std::fclose(go);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::_Exit(kCrashExitStatus);
}

}  // namespace vorta

#endif  // VORTA_CRASH_POINTS
