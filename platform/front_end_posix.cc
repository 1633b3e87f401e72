#include <sys/stat.h>
#include <syslog.h>

#include <cstdlib>
#include <iostream>
#include <ostream>

#include "platform/front_end.h"

namespace vorta {
namespace {

// Standard error is the journal's stream when JOURNAL_STREAM names its file.
bool StandardErrorIsJournal() {
  const char* journal_stream = std::getenv("JOURNAL_STREAM");
  struct stat file {};
  if (journal_stream == nullptr || ::fstat(2, &file) != 0) return false;
  return JournalStreamNames(journal_stream, static_cast<uint64_t>(file.st_dev),
                            static_cast<uint64_t>(file.st_ino));
}

class ConsoleFrontEnd : public FrontEnd {
 public:
  explicit ConsoleFrontEnd(std::ostream& out)
      : out_(out),
        standard_error_(&out == &std::cerr),
        journal_(standard_error_ && StandardErrorIsJournal()) {}

  // The run shows a box only for a failure, so both kinds are errors.
  void ShowMessage(std::string_view message) override { WriteLine("<3>", message); }
  void ShowError(std::string_view message) override { WriteLine("<3>", message); }
  void ShowWarning(std::string_view message) override {
    WriteLine("<4>", "warning: " + std::string(message));
  }

  // A recovery is a warning in the system's log: the service's journal
  // stream, or syslog for a run started otherwise (the terminal and a cron
  // mail stay as quiet as on any successful run). An export is not logged:
  // a run that exported stays silent.
  void LogEvent(Event event, std::string_view text) override {
    if (event != Event::kRecovered || !standard_error_) return;
    if (journal_) {
      WriteLine("<4>", text);
      return;
    }
    const std::string line(text);
    ::openlog("vorta-xml", LOG_PID, LOG_USER);
    ::syslog(LOG_WARNING, "%s", line.c_str());
    ::closelog();
  }

 private:
  // `priority`: the journal's prefix for the line (sd-daemon's SD_ERR "<3>"
  // or SD_WARNING "<4>"), written only when standard error is the journal.
  void WriteLine(std::string_view priority, std::string_view message) {
    if (journal_) out_ << priority;
    out_ << kApplicationTitle << ": " << message << '\n';
    out_.flush();
  }

  std::ostream& out_;
  bool standard_error_;
  bool journal_;
};

}  // namespace

std::unique_ptr<FrontEnd> CreateConsoleFrontEnd(std::ostream& out) {
  return std::make_unique<ConsoleFrontEnd>(out);
}

}  // namespace vorta
