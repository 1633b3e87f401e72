#include "app/command_line.h"

#include <charconv>
#include <string>

#include "base/utf8.h"
#include "data/queue.h"
#include "platform/settings_source.h"
#include "platform/system_settings.h"

namespace vorta {
namespace {

// The largest --max-age: a year of minutes.
constexpr int kMaxAgeLimitMinutes = 366 * 24 * 60;

std::string Usage() {
  std::string text =
      "usage: vorta-xml [--settings FILE] [--verbose]\n"
      "       vorta-xml [--settings FILE] status [--json] [--max-age MINUTES]\n"
      "       vorta-xml [--settings FILE] check [--json]\n"
      "       vorta-xml [--settings FILE] release --stamp STAMP [--company DATABASE] [--yes]\n"
      "       vorta-xml [--settings FILE] resend FILE...\n"
      "       vorta-xml --help | --version\n"
      "\n"
      "With no command, runs one export run: every company of the company list is\n"
      "exported into the outbox folder. It prints nothing on success; --verbose prints\n"
      "one line per file written and a summary per company on standard error.\n"
      "\n"
      "Commands for the operator (none of status and check changes anything):\n"
      "  status   per company: whether its database opens, store code, switches, queue\n"
      "           counts and claims with their age; the outbox files and the oldest's\n"
      "           age; the last file logged; the run in progress and the last runs.\n"
      "           --max-age MINUTES: instead, one line and exit status 0 when the last\n"
      "           successful run ended at most MINUTES ago and no run has held the\n"
      "           run lock longer, 1 otherwise (for a monitoring agent).\n"
      "  check    everything the next run needs: databases, queries and their columns,\n"
      "           store codes, the outbox, the log table, and the indexes the lookups\n"
      "           use (a missing one is a warning with the CREATE INDEX to add it).\n"
      "           Exit status 0 when the run would work (warnings allowed), 1 when not.\n"
      "  release  puts the rows of a claim that no journal describes back to waiting\n"
      "           (Status N), after the operator has checked that none of its files\n"
      "           reached the outbox or the data center. Without --yes it only says what\n"
      "           it would do; it refuses a claim a journal describes (the next run\n"
      "           recovers it) and works only while no run holds the run lock.\n"
      "  resend   puts the files named (names only, no folder) back into the outbox from\n"
      "           the send archive (VORTA_ARCHIVE_DIR), each logged as a new file; it\n"
      "           refuses them all when one is not archived or still in the outbox, and\n"
      "           works only while no run holds the run lock.\n"
      "  --json   one JSON document on standard output (docs/operator-json.md).\n"
      "\n";
#ifdef _WIN32
  text +=
      "Settings come from the environment, then from settings.txt in the state folder\n"
      "(" +
      DefaultStateFolder() +
      "\\settings.txt), or from the file --settings names\n"
      "(the same NAME=value lines); the environment wins:\n";
#else
  text +=
      "Settings come from the environment, then from the file --settings names, in the\n"
      "service's EnvironmentFile syntax (/etc/default/vorta-xml); the environment wins:\n";
#endif
  text += "  VORTA_ROOT             folder standing for C:\\ (absolute; default " +
          std::string(DefaultRoot()) +
          ")\n"
          "  VORTA_POS_PASSWORD     point-of-sale database password\n"
          "  VORTA_DC_PASSWORD      data-center database password\n"
          "  VORTA_FORMAT_SETTINGS  file pinning fields of the format settings (at most 64 KiB)\n"
          "  VORTA_DATABASE         database layer: sqlite, access or odbc:<connection\n"
          "                         template> (default " +
          std::string(kDefaultDatabaseLayer) +
          ")\n"
          "  VORTA_LOCK_TIMEOUT     seconds to wait for a database locked by the point of\n"
          "                         sale (default 10)\n"
          "  VORTA_ACCESS_DRIVER    the Access ODBC driver's name for VORTA_DATABASE=access\n"
          "                         (default: the first installed of the two known names)\n"
          "  VORTA_STATE_DIR        the program's own state: run lock, claim journals,\n"
          "                         run history (absolute; default " +
          DefaultStateFolder() +
          ")\n"
          "  VORTA_METRICS_FILE     file rewritten after every run with its metrics in the\n"
          "                         Prometheus text format (absolute; default none)\n"
          "  VORTA_ARCHIVE_DIR      send archive: keeps every published file for resend\n"
          "                         (absolute, outside the outbox; default none)\n"
          "  VORTA_ARCHIVE_DAYS     days the send archive keeps a file (default " +
          std::to_string(kDefaultArchiveDays) +
          ")\n"
          "\n"
          "Exit status: 0 success, 1 failure (the run, or a check that found an error, or a\n"
          "release or resend refused, or status --max-age that found no recent success),\n"
          "2 usage error, 75 another run on the same root is in progress (the run,\n"
          "release or resend did nothing).\n";
  return text;
}

// Walks the arguments of one command.
class Parser {
 public:
  explicit Parser(std::span<const std::string_view> args) : args_(args) {}

  CommandLine Parse() {
    // --settings FILE may come before the command.
    while (pos_ + 1 < args_.size() && args_[pos_] == "--settings") {
      ++pos_;
      SettingsFile();
    }
    if (pos_ < args_.size() && !args_[pos_].starts_with("-")) {
      line_.command = CommandNamed(args_[pos_]);
      ++pos_;
    }
    while (pos_ < args_.size()) Option(args_[pos_++]);
    if (line_.command == Command::kRelease) CheckStamp(line_.stamp);
    if (line_.command == Command::kResend && line_.files.empty()) {
      throw UsageError("resend needs the name of at least one archived file");
    }
    if (line_.max_age_minutes && line_.json) {
      throw UsageError("--max-age prints one line: it does not go with --json");
    }
    return line_;
  }

 private:
  static void CheckStamp(std::string_view stamp) {
    if (stamp.empty()) throw UsageError("release needs --stamp STAMP");
    if (!ParseClaimStamp(stamp)) {
      throw UsageError("--stamp \"" + DisplayText(stamp) + "\" is not a claim stamp (the " +
                       std::to_string(kClaimStampSize) + " digits after " +
                       std::string(kClaimedPrefix) + " in the Status)");
    }
  }

  static Command CommandNamed(std::string_view name) {
    if (name == "status") return Command::kStatus;
    if (name == "check") return Command::kCheck;
    if (name == "release") return Command::kRelease;
    if (name == "resend") return Command::kResend;
    throw UsageError("unknown command \"" + DisplayText(name) + "\"");
  }

  void Option(std::string_view option) {
    const Command command = line_.command;
    if ((option == "--help" || option == "--version") && args_.size() == 1) {
      line_.command = option == "--help" ? Command::kHelp : Command::kVersion;
    } else if (option == "--verbose" && command == Command::kRun) {
      line_.verbose = true;
    } else if (option == "--json" && (command == Command::kStatus || command == Command::kCheck)) {
      line_.json = true;
    } else if (option == "--stamp" && command == Command::kRelease) {
      line_.stamp = Value(option);
    } else if (option == "--company" && command == Command::kRelease) {
      line_.company = Value(option);
    } else if (option == "--yes" && command == Command::kRelease) {
      line_.yes = true;
    } else if (option == "--max-age" && command == Command::kStatus) {
      line_.max_age_minutes = Minutes(Value(option));
    } else if (command == Command::kResend && !option.starts_with("-")) {
      line_.files.emplace_back(option);
    } else if (option == "--settings" && command != Command::kHelp &&
               command != Command::kVersion) {
      SettingsFile();
    } else {
      throw UsageError("unexpected argument \"" + DisplayText(option) + "\"");
    }
  }

  void SettingsFile() {
    if (!line_.settings_file.empty()) throw UsageError("--settings is given twice");
    line_.settings_file = Value("--settings");
    if (line_.settings_file.empty()) throw UsageError("--settings needs a file");
  }

  static int Minutes(const std::string& text) {
    int minutes = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || minutes < 1 ||
        minutes > kMaxAgeLimitMinutes) {
      throw UsageError("--max-age \"" + DisplayText(text) +
                       "\" is not a whole number of minutes from 1 to " +
                       std::to_string(kMaxAgeLimitMinutes));
    }
    return minutes;
  }

  std::string Value(std::string_view option) {
    if (pos_ == args_.size()) throw UsageError(std::string(option) + " needs a value");
    return std::string(args_[pos_++]);
  }

  std::span<const std::string_view> args_;
  size_t pos_ = 0;
  CommandLine line_;
};

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  return Parser(args).Parse();
}

std::string UsageText() { return Usage(); }

}  // namespace vorta
