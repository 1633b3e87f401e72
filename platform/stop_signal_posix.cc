// Stop requests on POSIX: SIGTERM and SIGINT set a flag that the run reads
// at its safe points. SA_RESETHAND restores the default action, so a second
// signal ends the process at once.
#include <signal.h>

#include "platform/stop_signal.h"

namespace vorta {
namespace {

volatile sig_atomic_t g_stop_signal = 0;

extern "C" void OnStopSignal(int signal_number) { g_stop_signal = signal_number; }

}  // namespace

void CatchStopRequests() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

std::string_view StopRequest() {
  switch (g_stop_signal) {
    case 0:
      return {};
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "a signal";
  }
}

}  // namespace vorta
