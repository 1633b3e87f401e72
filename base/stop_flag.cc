/*
 * Sleeps in slices towards one fixed deadline, so slices that overrun do not add up.
 */
#include "base/stop_flag.h"

#include <algorithm>
#include <thread>

namespace vorta {

bool SleepUnlessStopped(const StopFlag* stop, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Tested before the deadline, so a raised flag gives false even for a zero wait.
    if (stop != nullptr && stop->Raised()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(deadline - now, kStopPollInterval));
  }
}

}  // namespace vorta
