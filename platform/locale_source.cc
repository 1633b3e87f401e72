#include "platform/locale_source.h"

namespace vorta {

FormatSettings LoadFormatSettings(const std::string& override_path) {
  FormatSettings settings = FormatSettingsFromLocale(ReadLocaleItems(""));
  if (!override_path.empty()) ApplyFormatSettingsFile(override_path, &settings);
  return settings;
}

}  // namespace vorta
