#include "platform/stop_signal.h"

#include <string>

namespace vorta {

std::string StoppedMessage(std::string_view request) {
  return "stopped by " + std::string(request) +
         "; the next run completes what this one left claimed";
}

}  // namespace vorta
