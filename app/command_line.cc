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
      "       vorta-xml [--settings FILE] status [--json]\n"
      "       vorta-xml [--settings FILE] status [-w MINUTES] [-c MINUTES | --max-age MINUTES]\n"
      "       vorta-xml [--settings FILE] check [--json]\n"
      "       vorta-xml [--settings FILE] release --stamp STAMP [--company DATABASE] [--yes]\n"
      "                 [--force]\n"
      "       vorta-xml [--settings FILE] resend FILE...\n"
      "       vorta-xml --help | -h | /? | --version | -V\n"
      "\n"
      "With no command, runs one export run: every company of the company list is\n"
      "exported into the outbox folder. It prints nothing on success; --verbose prints\n"
      "one line per file written and a summary per company on standard error.\n"
      "\n"
      "Commands for the operator (none of status and check changes anything):\n"
      "  status   per company: whether its database opens, store code, switches, queue\n"
      "           counts and claims with their age; the outbox files and the oldest's\n"
      "           age; the last file logged; the run in progress and the last runs.\n"
      "           With --warning (-w) or --critical (-c, --max-age) MINUTES, instead\n"
      "           a monitoring plugin: one line \"VORTA-XML OK|WARNING|CRITICAL|UNKNOWN\n"
      "           - text | performance data\" and exit status 0, 1 (the last success\n"
      "           or a run holding the lock is older than --warning), 2 (older than\n"
      "           --critical, or no success recorded) or 3 (cannot judge: settings,\n"
      "           state folder or history unreadable, a success time in the future,\n"
      "           wrong usage).\n"
      "  check    everything the next run needs: databases, queries and their columns,\n"
      "           store codes, the outbox, the log table, and the indexes the lookups\n"
      "           use (a missing one is a warning with the CREATE INDEX to add it).\n"
      "           Exit status 0 when the run would work (warnings allowed), 1 when not.\n"
      "  release  puts the rows of a claim that no journal describes back to waiting\n"
      "           (Status N), after the operator has checked that none of its files\n"
      "           reached the outbox or the data center. Without --yes it only says what\n"
      "           it would do; it refuses a claim a journal describes (the next run\n"
      "           recovers it) and works only while no run holds the run lock. A claim\n"
      "           younger than a run may last (an hour) may be a run's of another root\n"
      "           sharing the database: refused unless --force.\n"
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
          "release or resend refused), 2 usage error, 75 another run on the same root is in\n"
          "progress (the run, release or resend did nothing); status as a monitoring\n"
          "plugin: 0 to 3 above.\n";
  return text;
}

// An option cut into its name and the value it carries, if any
// ("--name=value", "-wVALUE", "-cVALUE"): the one place an argument is cut.
struct CutOption {
  std::string_view name;
  std::optional<std::string_view> value;
};

CutOption Cut(std::string_view option) {
  if (option.starts_with("--")) {
    const size_t equals = option.find('=');
    if (equals == std::string_view::npos) return {option, std::nullopt};
    return {option.substr(0, equals), option.substr(equals + 1)};
  }
  if (option.size() > 2 && (option.starts_with("-w") || option.starts_with("-c"))) {
    return {option.substr(0, 2), option.substr(2)};
  }
  return {option, std::nullopt};
}

// The options of status as a monitoring plugin.
bool IsThresholdOption(std::string_view arg) {
  const std::string_view name = Cut(arg).name;
  return name == "--warning" || name == "--critical" || name == "--max-age" || name == "-w" ||
         name == "-c";
}

bool IsHelpOption(std::string_view option) {
  return option == "--help" || option == "-h" || option == "/?";
}

bool IsVersionOption(std::string_view option) { return option == "--version" || option == "-V"; }

// Whether `arg` is one of the options status has (its value given or not).
bool IsStatusOption(std::string_view arg) {
  if (IsThresholdOption(arg) || IsHelpOption(arg) || IsVersionOption(arg)) return true;
  const std::string_view name = Cut(arg).name;
  return name == "--json" || name == "--settings";
}

// Walks the arguments of one command.
class Parser {
 public:
  explicit Parser(std::span<const std::string_view> args) : args_(args) {}

  CommandLine Parse() {
    // --settings FILE may come before the command.
    while (pos_ < args_.size() && Split(args_[pos_]) == "--settings") {
      ++pos_;
      SettingsFile();
    }
    if (pos_ < args_.size() && !args_[pos_].starts_with("-") && args_[pos_] != "/?") {
      line_.command = CommandNamed(args_[pos_]);
      ++pos_;
    }
    while (pos_ < args_.size()) {
      at_fault_ = args_[pos_++];
      Option(at_fault_);
      // The help and the version go with any command and options.
      if (line_.command == Command::kHelp || line_.command == Command::kVersion) return line_;
    }
    at_fault_ = {};
    if (line_.command == Command::kRelease) CheckStamp(line_.stamp);
    if (line_.command == Command::kResend && line_.files.empty()) {
      throw UsageError("resend needs the name of at least one archived file");
    }
    CheckThresholds();
    return line_;
  }

  // The command named before the arguments failed, and the argument being
  // read then (empty after the last).
  Command command() const { return line_.command; }
  std::string_view at_fault() const { return at_fault_; }

 private:
  static void CheckStamp(std::string_view stamp) {
    if (stamp.empty()) throw UsageError("release needs --stamp STAMP");
    if (!ParseClaimStamp(stamp)) {
      throw UsageError("--stamp \"" + DisplayText(stamp) + "\" is not a claim stamp (the " +
                       std::to_string(kClaimStampSize) + " digits after " +
                       std::string(kClaimedPrefix) + " in the Status)");
    }
  }

  void CheckThresholds() const {
    if (!line_.warning_minutes && !line_.critical_minutes) return;
    if (line_.json) {
      throw UsageError(first_threshold_ + " prints one line: it does not go with --json");
    }
    if (line_.warning_minutes && line_.critical_minutes &&
        *line_.warning_minutes > *line_.critical_minutes) {
      throw UsageError("--warning " + std::to_string(*line_.warning_minutes) + " is more than " +
                       critical_name_ + " " + std::to_string(*line_.critical_minutes));
    }
  }

  static Command CommandNamed(std::string_view name) {
    if (name == "status") return Command::kStatus;
    if (name == "check") return Command::kCheck;
    if (name == "release") return Command::kRelease;
    if (name == "resend") return Command::kResend;
    throw UsageError("unknown command \"" + DisplayText(name) + "\"");
  }

  // The option's name; its value, when it carries one ("--name=value",
  // "-wVALUE"), is kept for Value.
  std::string_view Split(std::string_view option) {
    const CutOption cut = Cut(option);
    inline_value_.reset();
    if (cut.value) inline_value_ = std::string(*cut.value);
    return cut.name;
  }

  void Option(std::string_view argument) {
    const std::string_view option = Split(argument);
    const Command command = line_.command;
    if (IsHelpOption(option)) {
      line_.command = Command::kHelp;
    } else if (IsVersionOption(option)) {
      line_.command = Command::kVersion;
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
    } else if (option == "--force" && command == Command::kRelease) {
      line_.force = true;
    } else if ((option == "--warning" || option == "-w") && command == Command::kStatus) {
      Threshold(option, &line_.warning_minutes);
    } else if ((option == "--critical" || option == "-c" || option == "--max-age") &&
               command == Command::kStatus) {
      if (line_.critical_minutes && option != critical_name_) {
        throw UsageError(std::string(option) + " is the critical age, given already as " +
                         critical_name_);
      }
      critical_name_ = option;
      Threshold(option, &line_.critical_minutes);
    } else if (command == Command::kResend && !option.starts_with("-")) {
      line_.files.emplace_back(option);
    } else if (option == "--settings") {
      SettingsFile();
    } else {
      throw UsageError("unexpected argument \"" + DisplayText(argument) + "\"");
    }
    if (inline_value_) throw UsageError(std::string(option) + " takes no value");
  }

  void SettingsFile() {
    if (!line_.settings_file.empty()) throw UsageError("--settings is given twice");
    line_.settings_file = Value("--settings");
    if (line_.settings_file.empty()) throw UsageError("--settings needs a file");
  }

  void Threshold(std::string_view option, std::optional<int>* minutes) {
    if (*minutes) throw UsageError(std::string(option) + " is given twice");
    if (first_threshold_.empty()) first_threshold_ = option;
    *minutes = Minutes(option, Value(option));
  }

  static int Minutes(std::string_view option, const std::string& text) {
    int minutes = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || minutes < 1 ||
        minutes > kMaxAgeLimitMinutes) {
      throw UsageError(std::string(option) + " \"" + DisplayText(text) +
                       "\" is not a whole number of minutes from 1 to " +
                       std::to_string(kMaxAgeLimitMinutes));
    }
    return minutes;
  }

  std::string Value(std::string_view option) {
    if (inline_value_) {
      std::string value = std::move(*inline_value_);
      inline_value_.reset();
      return value;
    }
    if (pos_ == args_.size()) throw UsageError(std::string(option) + " needs a value");
    return std::string(args_[pos_++]);
  }

  std::span<const std::string_view> args_;
  size_t pos_ = 0;
  std::string_view at_fault_;
  CommandLine line_;
  std::optional<std::string> inline_value_;
  std::string critical_name_ = "--critical";
  std::string first_threshold_;
};

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  Parser parser(args);
  try {
    return parser.Parse();
  } catch (const UsageError& e) {
    bool threshold = false;
    for (std::string_view arg : args) threshold = threshold || IsThresholdOption(arg);
    // status answers in one line; as a monitoring plugin, which an option
    // status lacks may be meant for (a misspelled threshold), with UNKNOWN.
    if (parser.command() == Command::kStatus) {
      const bool plugin =
          threshold || (!parser.at_fault().empty() && !IsStatusOption(parser.at_fault()));
      throw UsageError(e.what(), plugin ? UsageReply::kPlugin : UsageReply::kOneLine);
    }
    if (threshold) throw UsageError(e.what(), UsageReply::kPlugin);
    throw;
  }
}

std::string UsageText() { return Usage(); }

}  // namespace vorta
