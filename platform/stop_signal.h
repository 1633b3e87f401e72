// Stop requests from outside (a service stop, a shutdown, Ctrl+C): once
// caught, a request does not end the process at once; the run stops at its
// next safe point (no temporary file left, every journal consistent).
#pragma once

#include <string_view>

namespace vorta {

// Reports SIGTERM and SIGINT (on Windows the console's close, Ctrl+C and
// shutdown events) as a stop request instead of ending the process. A second
// request of the same kind ends the process as the system would.
void CatchStopRequests();

// The name of the request received ("SIGTERM"), or empty when none came.
std::string_view StopRequest();

// At a safe point: throws Error "stopped by <request>: ..." when a stop was
// requested.
void StopIfRequested();

}  // namespace vorta
