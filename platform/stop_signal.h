// Stop requests from outside (a service stop, a shutdown, Ctrl+C): once
// caught, a request does not end the process at once; the run stops at its
// next safe point (no temporary file left, every journal consistent).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stop_flag.h"

namespace vorta {

// Reports SIGTERM and SIGINT (on Windows the console's close, Ctrl+C and
// shutdown events) as a stop request instead of ending the process. A second
// request of the same kind ends the process as the system would.
void CatchStopRequests();

namespace internal {
// The process's one stop flag; only the platform's catcher raises it.
inline StopFlag process_stop;
}  // namespace internal

// The flag the requests raise, for the layers that wait (handed down when
// they are created).
inline const StopFlag& StopRequests() { return internal::process_stop; }

// The name of the request received ("SIGTERM"), or empty when none came.
inline std::string_view StopRequest() { return StopRequests().Request(); }

// The line a run that a stop request ended prints: "stopped by <request>: ...".
std::string StoppedMessage(std::string_view request);

// At a safe point: throws Error "stopped by <request>: ..." when a stop was
// requested. Inline: the run asks before every record.
inline void StopIfRequested() {
  const std::string_view request = StopRequest();
  if (!request.empty()) throw Error(StoppedMessage(request));
}

}  // namespace vorta
