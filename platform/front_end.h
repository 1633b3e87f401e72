// What the user sees: the modal message box and the standard error box of the
// run. One implementation per platform (a console front end here; a window
// front end can be added beside it without touching the run logic).
#pragma once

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
};

// Writes each box as one line "QOLT Vorta XML: <message>" to `out`; nothing waits.
std::unique_ptr<FrontEnd> CreateConsoleFrontEnd(std::ostream& out);

}  // namespace vorta
