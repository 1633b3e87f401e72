#include "platform/system_settings.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>

#include "base/error.h"
#include "base/utf8.h"
#include "platform/settings_source.h"

namespace vorta {
namespace {

constexpr std::string_view kSettingNames[] = {
    "VORTA_ROOT",         "VORTA_POS_PASSWORD", "VORTA_DC_PASSWORD", "VORTA_FORMAT_SETTINGS",
    "VORTA_DATABASE",     "VORTA_LOCK_TIMEOUT", "VORTA_STATE_DIR",   "VORTA_ACCESS_DRIVER",
    "VORTA_METRICS_FILE", "VORTA_ARCHIVE_DIR",  "VORTA_ARCHIVE_DAYS"};
constexpr std::string_view kSecretNames[] = {"VORTA_POS_PASSWORD", "VORTA_DC_PASSWORD"};
// The state folder holds the settings file, so only the environment names it.
constexpr std::string_view kEnvironmentOnlyNames[] = {"VORTA_STATE_DIR"};

using Values = std::map<std::string, std::string, std::less<>>;

std::string ValueOr(const Values& values, std::string_view name, std::string fallback) {
  const auto found = values.find(name);
  return found != values.end() ? found->second : fallback;
}

bool IsSeparator(char c) { return c == '/' || c == PathSeparator(); }

// `value` of the variable `name`, which must be an absolute path.
std::string AbsolutePath(const char* name, std::string value) {
  if (value.empty()) {
    throw Error(std::string(name) +
                ": empty (an absolute path is needed; unset it for the default)");
  }
  if (!PathFromUtf8(value).is_absolute()) {
    throw Error(std::string(name) + ": \"" + value +
                "\" is not an absolute path (a scheduled run starts in an arbitrary folder)");
  }
  return value;
}

// `value` of the variable `name`, which must be a whole number of `unit`
// from `low` to `high`.
int WholeNumber(const char* name, const std::string& value, const char* unit, int low, int high) {
  int number = -1;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (value.empty() || error != std::errc() || stop != end || number < low || number > high) {
    throw Error(std::string(name) + ": \"" + value + "\" is not a whole number of " + unit +
                " from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return number;
}

}  // namespace

SystemSettings SystemSettings::FromEnvironment(const std::string& settings_file) {
  const Values values =
      ReadSettingValues({kSettingNames, kSecretNames, kEnvironmentOnlyNames}, settings_file);
  SystemSettings settings;
  // Set but empty, a path variable is a mistake to report, not the default:
  // an empty VORTA_ROOT would export the file system's root.
  if (values.contains("VORTA_ROOT")) {
    settings.root = AbsolutePath("VORTA_ROOT", ValueOr(values, "VORTA_ROOT", ""));
  }
  settings.pos_password = ValueOr(values, "VORTA_POS_PASSWORD", "");
  settings.data_center_password = ValueOr(values, "VORTA_DC_PASSWORD", "");
  settings.format_settings_path = ValueOr(values, "VORTA_FORMAT_SETTINGS", "");
  std::string layer = ValueOr(values, "VORTA_DATABASE", "");
  if (!layer.empty()) settings.database_layer = std::move(layer);
  settings.access_driver = ValueOr(values, "VORTA_ACCESS_DRIVER", "");
  // Set but empty is a mistake to report, not the default.
  if (values.contains("VORTA_LOCK_TIMEOUT")) {
    settings.lock_timeout_seconds =
        WholeNumber("VORTA_LOCK_TIMEOUT", ValueOr(values, "VORTA_LOCK_TIMEOUT", ""), "seconds", 0,
                    kMaxLockTimeoutSeconds);
  }
  if (values.contains("VORTA_STATE_DIR")) {
    settings.state_dir = AbsolutePath("VORTA_STATE_DIR", ValueOr(values, "VORTA_STATE_DIR", ""));
  }
  std::string metrics_file = ValueOr(values, "VORTA_METRICS_FILE", "");
  if (!metrics_file.empty())
    settings.metrics_file = AbsolutePath("VORTA_METRICS_FILE", std::move(metrics_file));
  // Unset, there is no archive; set but empty is a mistake to report.
  if (values.contains("VORTA_ARCHIVE_DIR")) {
    std::string archive_dir = ValueOr(values, "VORTA_ARCHIVE_DIR", "");
    if (archive_dir.empty()) {
      throw Error("VORTA_ARCHIVE_DIR: empty (unset it to keep no send archive)");
    }
    settings.archive_dir = AbsolutePath("VORTA_ARCHIVE_DIR", std::move(archive_dir));
  }
  if (values.contains("VORTA_ARCHIVE_DAYS")) {
    settings.archive_days =
        WholeNumber("VORTA_ARCHIVE_DAYS", ValueOr(values, "VORTA_ARCHIVE_DAYS", ""), "days", 1,
                    kMaxArchiveDays);
  }
  return settings;
}

std::string SystemSettings::MapPath(std::string_view windows_path) const {
  constexpr std::string_view kDrive = "C:\\";
  if (windows_path.substr(0, kDrive.size()) == kDrive) windows_path.remove_prefix(kDrive.size());
  std::string path = root;
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  if (path.empty() || !IsSeparator(path.back())) path += PathSeparator();
  // Only the mapped part changes its separators; the root is in the
  // platform's form already.
  const size_t mapped_from = path.size();
  path.append(windows_path);
  std::replace(path.begin() + static_cast<std::ptrdiff_t>(mapped_from), path.end(), '\\',
               PathSeparator());
  return path;
}

std::string SystemSettings::CompanyDatabasePath(std::string_view base_de_datos) const {
  std::string windows_path(kPosFolder);
  windows_path.append(base_de_datos);
  return MapPath(windows_path);
}

}  // namespace vorta
