#include "platform/crash_point.h"

#if defined(VORTA_CRASH_POINTS)

#include <csignal>
#include <cstdlib>
#include <string>

namespace vorta {
namespace {

struct CrashSetting {
  std::string step;  // empty: no crash point is armed
  long nth = 0;
  bool terminate = false;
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
  return setting;
}

}  // namespace

void CrashPoint(std::string_view step) {
  static CrashSetting setting = ReadSetting();
  if (setting.step.empty() || step != setting.step || ++setting.passes != setting.nth) return;
  if (setting.terminate) {
    std::raise(SIGTERM);
    return;
  }
  std::_Exit(kCrashExitStatus);
}

}  // namespace vorta

#endif  // VORTA_CRASH_POINTS
