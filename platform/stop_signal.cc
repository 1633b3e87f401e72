#include "platform/stop_signal.h"

#include <string>

#include "base/error.h"

namespace vorta {

std::string StoppedMessage(std::string_view request) {
  return "stopped by " + std::string(request) +
         "; the next run completes what this one left claimed";
}

void StopIfRequested() {
  const std::string_view request = StopRequest();
  if (!request.empty()) throw Error(StoppedMessage(request));
}

}  // namespace vorta
