#include "platform/system_settings.h"

namespace vorta {

std::string DefaultStateFolder() { return "/var/lib/vorta-xml"; }

}  // namespace vorta
