// Stop requests on POSIX: SIGTERM and SIGINT raise the stop flag that the run
// reads at its safe points and the database layers during their lock waits.
// SA_RESETHAND restores the default action, so a second signal ends the
// process at once.
#include <signal.h>

#include "platform/stop_signal.h"

namespace vorta {
namespace {

extern "C" void OnStopSignal(int signal_number) {
  internal::process_stop.Raise(signal_number == SIGTERM  ? "SIGTERM"
                               : signal_number == SIGINT ? "SIGINT"
                                                         : "a signal");
}

}  // namespace

void CatchStopRequests() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace vorta
