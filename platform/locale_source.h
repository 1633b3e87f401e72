// The platform's regional settings, as the items the format settings are built
// from (the platform stand-in for a desktop locale database). One
// implementation per platform: locale_source_posix.cc reads a POSIX locale
// through newlocale / nl_langinfo_l and never touches the process's global
// locale; locale_source_win32.cc reads the thread's regional settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/format_settings.h"

namespace vorta {

// Reads the locale `name` ("" = the user's settings: LANG / LC_* on POSIX, the
// thread's locale on Windows; a name is "de_DE.UTF-8" on POSIX, "de-DE" on
// Windows). A locale that is not installed or not valid reads as the "C"
// locale (en-US on Windows). Texts come as UTF-8.
LocaleItems ReadLocaleItems(const std::string& name);

// How the POSIX source turns a strftime date format into the pattern language:
// "%d.%m.%Y" gives "dd.MM.yyyy"; ASCII letters of the format are quoted. Gives
// nullopt when the format holds a conversion the pattern language cannot write.
std::optional<std::string> PatternFromStrftime(std::string_view format);

// How the POSIX source reads the clock items and the time separator from a
// strftime time format ("%I:%M:%S %p": 12-hour clock, leading zero, ":").
LocaleItems TimeItemsFromStrftime(std::string_view format);

// Pins every field that the settings file at `path` names. The file must be
// a regular file of at most kMaxFormatSettingsFileBytes: it is opened without
// waiting (a FIFO is refused, never waited on) and read no further than that.
// Throws Error naming the file (and the line) when it cannot be read or is
// malformed.
void ApplyFormatSettingsFile(const std::string& path, FormatSettings* settings);

// Loads the record for this process: from the platform's locale, then every
// field named in the file at `override_path` (empty: none) pins its value.
// Throws Error naming the file and line when the file is malformed.
FormatSettings LoadFormatSettings(const std::string& override_path);

}  // namespace vorta
