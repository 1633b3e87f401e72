// Where the settings of the system come from. The process environment always;
// on Windows also settings.txt in the state folder, since a scheduled task has
// no environment of its own and a password in a machine-wide environment
// variable is readable by every process. A settings file the command line
// names (--settings FILE) takes the place of settings.txt on Windows and is
// read in the service's EnvironmentFile syntax on POSIX. The environment wins
// where both set a name.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace vorta {

struct SettingNames {
  std::span<const std::string_view> all;      // every name the system reads
  std::span<const std::string_view> secrets;  // the names that hold passwords
  // Names a settings file may not give (the file's own folder).
  std::span<const std::string_view> environment_only;
};

// The value of every name of `names.all` that is set (an empty value counts
// as set), from the environment and then from `settings_file` (empty: the
// platform's default file, none on POSIX). Throws Error naming the settings
// file and line when a line has no "=", names a setting twice, names an
// unknown setting of the program or one read from the environment only, and
// naming the file when it cannot be read or when it gives a secret while
// other accounts may read it (on Windows others than Administrators, SYSTEM
// and the one running the program; on POSIX every account: the file's
// "other" read bit). Secrets never appear in an error.
std::map<std::string, std::string, std::less<>> ReadSettingValues(
    const SettingNames& names, const std::string& settings_file = {});

// The platform's paths: the folder that stands for "C:\" when VORTA_ROOT is
// unset ("/" on POSIX, the real "C:\" on Windows) and the folder separator
// ('/' on POSIX, '\' on Windows, where '/' also separates).
std::string_view DefaultRoot();
char PathSeparator();

// The state folder when VORTA_STATE_DIR is unset: "/var/lib/vorta-xml" on
// POSIX, "%ProgramData%\QOLT Vorta XML" on Windows. On Windows the settings
// file is settings.txt in the state folder that the environment names, or in
// this one.
std::string DefaultStateFolder();

}  // namespace vorta
