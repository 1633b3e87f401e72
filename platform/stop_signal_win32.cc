// Stop requests on Windows: the console's Ctrl+C, Ctrl+Break, close, logoff
// and shutdown events, and SIGTERM raised in the process, raise the stop flag
// that the run reads at its safe points and the database layers during their
// lock waits. The console handler runs on a thread of its
// own; for close, logoff and shutdown the system ends the process once the
// handler returns, so the handler waits (within the system's grace period)
// for the run to reach its safe point and end.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/stop_signal.h"

namespace vorta {
namespace {

enum Request : int { kNone, kCtrlC, kCtrlBreak, kClose, kLogoff, kShutdown, kSigterm };

std::atomic<int> g_request{kNone};

const char* NameOf(int request) {
  switch (request) {
    case kCtrlC:
      return "Ctrl+C";
    case kCtrlBreak:
      return "Ctrl+Break";
    case kClose:
      return "the console's closing";
    case kLogoff:
      return "a logoff";
    case kShutdown:
      return "a shutdown";
    case kSigterm:
      return "SIGTERM";
    default:
      return "a request";
  }
}

// Less than the 5 seconds Windows grants a console being closed.
constexpr DWORD kGraceMilliseconds = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  Request request = kNone;
  switch (event) {
    case CTRL_C_EVENT:
      request = kCtrlC;
      break;
    case CTRL_BREAK_EVENT:
      request = kCtrlBreak;
      break;
    case CTRL_CLOSE_EVENT:
      request = kClose;
      break;
    case CTRL_LOGOFF_EVENT:
      request = kLogoff;
      break;
    case CTRL_SHUTDOWN_EVENT:
      request = kShutdown;
      break;
    default:
      return FALSE;
  }
  int none = kNone;
  // A second request: the system's own handler ends the process at once.
  if (!g_request.compare_exchange_strong(none, request)) return FALSE;
  internal::process_stop.Raise(NameOf(request));
  if (request == kClose || request == kLogoff || request == kShutdown) {
    Sleep(kGraceMilliseconds);  // the process ends before this returns, or is ended after
  }
  return TRUE;
}

extern "C" void OnSigterm(int) {
  int none = kNone;
  if (g_request.compare_exchange_strong(none, kSigterm))
    internal::process_stop.Raise(NameOf(kSigterm));
  // The C runtime has reset the action to the default: a second one ends
  // the process.
}

}  // namespace

void CatchStopRequests() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  std::signal(SIGTERM, OnSigterm);
}

}  // namespace vorta
