#include <ostream>

#include "platform/front_end.h"

namespace vorta {
namespace {

class ConsoleFrontEnd : public FrontEnd {
 public:
  explicit ConsoleFrontEnd(std::ostream& out) : out_(out) {}

  void ShowMessage(std::string_view message) override { WriteLine(message); }
  void ShowError(std::string_view message) override { WriteLine(message); }

 private:
  void WriteLine(std::string_view message) {
    out_ << kApplicationTitle << ": " << message << '\n';
    out_.flush();
  }

  std::ostream& out_;
};

}  // namespace

std::unique_ptr<FrontEnd> CreateConsoleFrontEnd(std::ostream& out) {
  return std::make_unique<ConsoleFrontEnd>(out);
}

}  // namespace vorta
