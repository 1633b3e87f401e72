// A stop request as the layers that wait see it. The platform's catcher of
// stop requests raises it (from a signal handler or the console's thread);
// a layer that waits (a database lock) is handed it when it is created and
// reads it between the attempts of a wait, so that the wait ends soon after
// the request. Raising it only stores one lock-free atomic, which a signal
// handler may do.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

namespace vorta {

class StopFlag {
 public:
  // `request` names the request ("SIGTERM") and lives as long as the program
  // (a literal). The first request is kept.
  void Raise(const char* request) noexcept {
    const char* none = nullptr;
    request_.compare_exchange_strong(none, request);
  }
  bool Raised() const noexcept { return request_.load() != nullptr; }
  // The name of the request, or empty when none came.
  std::string_view Request() const noexcept {
    const char* request = request_.load();
    return request != nullptr ? std::string_view(request) : std::string_view();
  }

 private:
  static_assert(std::atomic<const char*>::is_always_lock_free);
  std::atomic<const char*> request_{nullptr};
};

// The longest sleep of a wait that reads a stop flag between its attempts.
inline constexpr std::chrono::milliseconds kStopPollInterval{100};

// Sleeps for `wait` in steps of at most kStopPollInterval, reading `stop`
// (which may be null) before each. Returns false, at once, when a stop was
// requested: the wait is to end.
bool SleepUnlessStopped(const StopFlag* stop, std::chrono::milliseconds wait);

}  // namespace vorta
