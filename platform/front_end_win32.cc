// The console front end on Windows. Each box is one line "QOLT Vorta XML:
// <message>" as on POSIX; nothing waits for a click. When the front end writes
// to the process's standard error, a console gets the line through the
// console API in UTF-16 (accents intact whatever the console's code page), a
// file or pipe gets it in UTF-8, and the line also goes to the Application
// event log: a scheduled task's standard error is seen by nobody.
#include <windows.h>

#include <iostream>
#include <string>

#include "platform/front_end.h"
#include "platform/wide_text.h"

namespace vorta {
namespace {

// Event IDs of the source: 1 a failure, 4 a warning (FrontEnd::Event gives
// the others: 2 an export, 3 a recovery). install.ps1 registers the source with the .NET event log
// message file, which shows an event's text as it was given, whatever its ID.
constexpr DWORD kFailureEventId = 1;
constexpr DWORD kWarningEventId = 4;

bool WriteToConsole(const std::string& line) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) {
    return false;
  }
  const std::wstring wide = Widen(line + "\r\n");
  DWORD written = 0;
  return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) !=
         0;
}

// Best effort: a failure to log is not a failure of the run.
void ReportToEventLog(std::string_view message, WORD type = EVENTLOG_ERROR_TYPE,
                      DWORD event_id = kFailureEventId) {
  const std::wstring source = Widen(kApplicationTitle);
  const HANDLE log = RegisterEventSourceW(nullptr, source.c_str());
  if (log == nullptr) return;
  const std::wstring text = Widen(message);
  const wchar_t* strings[] = {text.c_str()};
  ReportEventW(log, type, 0, event_id, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

class ConsoleFrontEnd : public FrontEnd {
 public:
  explicit ConsoleFrontEnd(std::ostream& out) : out_(out), standard_error_(&out == &std::cerr) {}

  // The run shows a box only for a failure, so both kinds are logged as errors.
  void ShowMessage(std::string_view message) override { WriteLine(message); }
  void ShowError(std::string_view message) override { WriteLine(message); }
  void ShowWarning(std::string_view message) override {
    WriteLine("warning: " + std::string(message), EVENTLOG_WARNING_TYPE, kWarningEventId);
  }

  void LogEvent(Event event, std::string_view text) override {
    if (!standard_error_) return;
    ReportToEventLog(text,
                     event == Event::kRecovered ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE,
                     static_cast<DWORD>(event));
  }

 private:
  void WriteLine(std::string_view message, WORD type = EVENTLOG_ERROR_TYPE,
                 DWORD event_id = kFailureEventId) {
    std::string line(kApplicationTitle);
    line.append(": ").append(message);
    if (!standard_error_ || !WriteToConsole(line)) {
      out_ << line << '\n';
      out_.flush();
    }
    if (standard_error_) ReportToEventLog(message, type, event_id);
  }

  std::ostream& out_;
  bool standard_error_;
};

}  // namespace

std::unique_ptr<FrontEnd> CreateConsoleFrontEnd(std::ostream& out) {
  return std::make_unique<ConsoleFrontEnd>(out);
}

}  // namespace vorta
