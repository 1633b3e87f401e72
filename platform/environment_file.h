// The syntax of a systemd EnvironmentFile (the service's settings file), so
// that a command run by hand with --settings reads the same values the
// service gets: NAME=value lines; blank lines and lines starting with "#" or
// ";" skipped; blanks around the name and the value dropped; a value in
// single quotes taken as written, one in double quotes with "\" escaping
// " \ ` $ and a line break; outside quotes "\" escapes the next character
// and a "\" at the end of a line continues the value on the next line.
// Nothing is expanded: "$", "&" and blanks inside quotes are kept as written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorta {

struct EnvironmentFileLine {
  std::string name;
  std::string value;
  int line = 0;  // where the setting starts, from 1
};

// The settings of `text` in file order. A line with a name and no "=" is
// returned with `line` set and an empty name, so the caller can say which
// line is wrong without showing it (it may hold a password).
std::vector<EnvironmentFileLine> ParseEnvironmentFile(std::string_view text);

}  // namespace vorta
