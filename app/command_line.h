// The program's arguments: with none (or only --verbose) one export run; the
// operator's commands status, check, release and resend; --help (-h, /?)
// and --version (-V), also after other options. An option's value follows it or its "="
// (--max-age=15); a short option's may also follow it directly (-w10).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorta {

enum class Command { kRun, kStatus, kCheck, kRelease, kResend, kHelp, kVersion };

struct CommandLine {
  Command command = Command::kRun;
  bool verbose = false;                // run: one line per file and a summary per company
  bool json = false;                   // status, check: one JSON document on standard output
  std::string stamp;                   // release: the claim stamp (17 digits)
  std::optional<std::string> company;  // release: only this BaseDeDatos
  bool yes = false;                    // release: do it, not only say what it would do
  bool force = false;                  // release: also a claim a live run may hold
  // status as a monitoring plugin: the ages past which the last success is a
  // warning (--warning, -w) and critical (--critical, -c, --max-age).
  std::optional<int> warning_minutes;
  std::optional<int> critical_minutes;
  std::vector<std::string> files;  // resend: the archived files' names
  std::string settings_file;       // every command: --settings FILE; empty: none
};

// How the program answers arguments it does not accept.
enum class UsageReply {
  kWithHelp,  // the message, then the help; exit status 2
  kOneLine,   // status: one line naming the option at fault; exit status 2
  // status as a monitoring plugin (a threshold option given, or an option
  // status does not have): its caller reads one line and exit status 3
  // (UNKNOWN).
  kPlugin,
};

// Arguments the program does not accept; the message says which and why.
class UsageError : public Error {
 public:
  explicit UsageError(const std::string& message, UsageReply reply = UsageReply::kWithHelp)
      : Error(message), reply_(reply) {}
  UsageReply reply() const { return reply_; }

 private:
  UsageReply reply_;
};

// Parses `args` (without the program name). Throws UsageError.
CommandLine ParseCommandLine(std::span<const std::string_view> args);

// The --help text, with this platform's defaults and settings file.
std::string UsageText();

}  // namespace vorta
