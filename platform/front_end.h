// What the user sees: the modal message box and the standard error box of the
// run. One implementation per platform (a console front end here; a window
// front end can be added beside it without touching the run logic).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string_view>

namespace vorta {

inline constexpr std::string_view kApplicationTitle = "QOLT Vorta XML";

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // A message box with an OK button, captioned with the application title.
  virtual void ShowMessage(std::string_view message) = 0;
  // The standard error box for a failure that ended the run; `message` is
  // shown as given (see ErrorBoxText).
  virtual void ShowError(std::string_view message) = 0;
  // A problem that did not fail the run (the send archive could not keep a
  // file): one line "QOLT Vorta XML: warning: <message>", at the journal's
  // warning priority under systemd; on Windows also an Application event of
  // warning type, ID 4.
  virtual void ShowWarning(std::string_view message) = 0;

  // What a run tells the system's log besides its failures: the export it
  // did (with its counts) and the interrupted exports it recovered. On
  // Windows an Application event of its own ID each (a failure is event 1,
  // an export 2, a recovery 3); on POSIX a recovery is a warning line in the
  // journal (or syslog), and an export nothing: a run that exported stays
  // silent.
  enum class Event { kExported = 2, kRecovered = 3 };
  virtual void LogEvent(Event event, std::string_view text) {
    static_cast<void>(event);
    static_cast<void>(text);
  }
};

// Writes each box as one line "QOLT Vorta XML: <message>" to `out`; nothing
// waits. On POSIX, when `out` is standard error and standard error is the
// journal's stream (JOURNAL_STREAM), each line starts with "<3>" so the
// journal keeps it at error priority (a recovery's "<4>": a warning).
std::unique_ptr<FrontEnd> CreateConsoleFrontEnd(std::ostream& out);

// Whether JOURNAL_STREAM's value "<device>:<inode>" names the file with
// `device` and `inode` (systemd sets it for a service whose standard error
// goes to the journal).
bool JournalStreamNames(std::string_view journal_stream, uint64_t device, uint64_t inode);

}  // namespace vorta
