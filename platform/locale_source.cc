#include "platform/locale_source.h"

#include "base/error.h"
#include "platform/file_system.h"

namespace vorta {

void ApplyFormatSettingsFile(const std::string& path, FormatSettings* settings) {
  std::string content;
  try {
    // One byte beyond the bound, so that a larger file is told apart.
    content = CreateFileSystem()->ReadFile(path, kMaxFormatSettingsFileBytes + 1);
  } catch (const Error& e) {
    std::string reason = e.what();
    if (reason.starts_with("read ")) reason.erase(0, 5);
    if (reason.ends_with(" bytes") && reason.find(": larger than ") != std::string::npos) {
      reason =
          path + ": larger than " + std::to_string(kMaxFormatSettingsFileBytes / 1024) + " KiB";
    }
    throw Error("format settings file " + reason);
  }
  ApplyFormatSettingsText(path, content, settings);
}

FormatSettings LoadFormatSettings(const std::string& override_path) {
  FormatSettings settings = FormatSettingsFromLocale(ReadLocaleItems(""));
  if (!override_path.empty()) ApplyFormatSettingsFile(override_path, &settings);
  return settings;
}

}  // namespace vorta
