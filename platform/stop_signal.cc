#include "platform/stop_signal.h"

#include <string>

#include "base/error.h"

namespace vorta {

void StopIfRequested() {
  const std::string_view request = StopRequest();
  if (request.empty()) return;
  throw Error("stopped by " + std::string(request) +
              "; the next run completes what this one left claimed");
}

}  // namespace vorta
