#include <sys/stat.h>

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
      : out_(out), journal_(&out == &std::cerr && StandardErrorIsJournal()) {}

  // The run shows a box only for a failure, so both kinds are errors.
  void ShowMessage(std::string_view message) override { WriteLine("<3>", message); }
  void ShowError(std::string_view message) override { WriteLine("<3>", message); }
  void ShowWarning(std::string_view message) override {
    WriteLine("<4>", "warning: " + std::string(message));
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
  bool journal_;
};

}  // namespace

std::unique_ptr<FrontEnd> CreateConsoleFrontEnd(std::ostream& out) {
  return std::make_unique<ConsoleFrontEnd>(out);
}

}  // namespace vorta
