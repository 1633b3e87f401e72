// The program's arguments: with none (or only --verbose) one export run; the
// operator's commands status, check, release and resend; --help and --version.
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
  std::optional<int> max_age_minutes;  // status: exit 1 unless a run succeeded this recently
  std::vector<std::string> files;      // resend: the archived files' names
  std::string settings_file;           // every command: --settings FILE; empty: none
};

// Arguments the program does not accept; the message says which and why.
class UsageError : public Error {
 public:
  using Error::Error;
};

// Parses `args` (without the program name). Throws UsageError.
CommandLine ParseCommandLine(std::span<const std::string_view> args);

// The --help text, with this platform's defaults and settings file.
std::string UsageText();

}  // namespace vorta
