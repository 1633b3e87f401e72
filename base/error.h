// The one error type of the system. Failures travel to the run's single handler
// as exceptions carrying "context: detail" messages: a layer that adds context
// builds it into the message it throws, it does not nest exceptions. (The
// error box text still unwraps std::nested_exception, showing the innermost
// non-empty message, so that a nested failure would read the same.)
#pragma once

#include <stdexcept>
#include <string>

namespace vorta {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A company (or other) database file could not be opened.
class ConnectionError : public Error {
 public:
  using Error::Error;
};

}  // namespace vorta
