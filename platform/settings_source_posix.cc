// The settings on POSIX: the process environment alone.
#include <cstdlib>

#include "platform/settings_source.h"

namespace vorta {

std::map<std::string, std::string, std::less<>> ReadSettingValues(const SettingNames& names) {
  std::map<std::string, std::string, std::less<>> values;
  for (const std::string_view name : names.all) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value != nullptr) values.emplace(name, value);
  }
  return values;
}

std::string_view DefaultRoot() { return "/"; }

char PathSeparator() { return '/'; }

std::string DefaultStateFolder() { return "/var/lib/vorta-xml"; }

}  // namespace vorta
