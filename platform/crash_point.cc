#include "platform/crash_point.h"

#if defined(VORTA_CRASH_POINTS)

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/date_time.h"

namespace vorta {
namespace {

struct CrashSetting {
  std::string step;
  long nth = 0;
  bool terminate = false;
  std::string wait_for;  // ":WAIT=<file>": pauses there until the file exists
  long passes = 0;
};

// One setting "<step>:<n>[:SIGTERM|:WAIT=<file>]".
CrashSetting ParseSetting(const std::string& text) {
  CrashSetting setting;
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

// The settings of VORTA_TEST_CRASH_AT, separated by ",".
std::vector<CrashSetting> ReadSettings() {
  std::vector<CrashSetting> settings;
  const char* value = std::getenv("VORTA_TEST_CRASH_AT");
  if (value == nullptr) return settings;
  const std::string text = value;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find(',', start), text.size());
    CrashSetting setting = ParseSetting(text.substr(start, end - start));
    if (!setting.step.empty()) settings.push_back(std::move(setting));
    start = end + 1;
  }
  return settings;
}

// Pauses until `file` exists, having created `<file>.reached` for the test
// to see that the run got here.
void WaitFor(const std::string& file) {
  if (std::FILE* reached = std::fopen((file + ".reached").c_str(), "wb")) std::fclose(reached);
  for (;;) {
    if (std::FILE* go = std::fopen(file.c_str(), "rb")) {
      std::fclose(go);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
  static std::vector<CrashSetting> settings = ReadSettings();
  for (CrashSetting& setting : settings) {
    if (step != setting.step || ++setting.passes != setting.nth) continue;
    if (setting.terminate) {
      std::raise(SIGTERM);
    } else if (!setting.wait_for.empty()) {
      WaitFor(setting.wait_for);
    } else {
      std::_Exit(kCrashExitStatus);
    }
  }
}

}  // namespace vorta

#endif  // VORTA_CRASH_POINTS
