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
  void ShowMessage(std::string_view message) override { WriteLine(message); }
  void ShowError(std::string_view message) override { WriteLine(message); }

 private:
  void WriteLine(std::string_view message) {
    // "<3>": the journal's error priority (sd-daemon's SD_ERR prefix).
    if (journal_) out_ << "<3>";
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
