#include "app/error_report.h"

#include <stdexcept>

namespace vorta {
namespace {

// Walks the chain of nested exceptions from `failure` inwards and keeps the
// last non-empty message seen.
void InnermostMessage(const std::exception_ptr& failure, std::string* message) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    if (e.what() != nullptr && e.what()[0] != '\0') *message = e.what();
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      InnermostMessage(std::current_exception(), message);
    }
  } catch (...) {
    // An exception of no known type carries no message.
  }
}

}  // namespace

std::string WithFullStop(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string OneLine(std::string_view message) {
  std::string text;
  while (!message.empty()) {
    const size_t end = message.find_first_of("\r\n");
    std::string_view line = message.substr(0, end);
    message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (!text.empty()) text += "; ";
    text.append(line);
  }
  return text;
}

std::string ErrorBoxText(const std::exception_ptr& failure) {
  std::string message;
  InnermostMessage(failure, &message);
  return WithFullStop(OneLine(message));
}

}  // namespace vorta
