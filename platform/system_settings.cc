#include "platform/system_settings.h"

#include <algorithm>
#include <cstdlib>

namespace vorta {
namespace {

std::string EnvOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : fallback;
}

}  // namespace

SystemSettings SystemSettings::FromEnvironment() {
  SystemSettings settings;
  // An empty VORTA_ROOT means the same as an unset one: the file system's root.
  std::string root = EnvOr("VORTA_ROOT", "");
  if (!root.empty()) settings.root = std::move(root);
  settings.pos_password = EnvOr("VORTA_POS_PASSWORD", "");
  settings.data_center_password = EnvOr("VORTA_DC_PASSWORD", "");
  settings.format_settings_path = EnvOr("VORTA_FORMAT_SETTINGS", "");
  std::string layer = EnvOr("VORTA_DATABASE", "");
  if (!layer.empty()) settings.database_layer = std::move(layer);
  return settings;
}

std::string SystemSettings::MapPath(std::string_view windows_path) const {
  constexpr std::string_view kDrive = "C:\\";
  if (windows_path.substr(0, kDrive.size()) == kDrive) windows_path.remove_prefix(kDrive.size());
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.back() != '/') path += '/';
  // Only the mapped part changes its separators; the root is a POSIX path already.
  const size_t mapped_from = path.size();
  path.append(windows_path);
  std::replace(path.begin() + static_cast<std::ptrdiff_t>(mapped_from), path.end(), '\\', '/');
  return path;
}

std::string SystemSettings::CompanyDatabasePath(std::string_view base_de_datos) const {
  std::string windows_path(kPosFolder);
  windows_path.append(base_de_datos);
  return MapPath(windows_path);
}

}  // namespace vorta
