// The one error type of the system. Failures travel to the run's single handler
// as exceptions carrying "context: detail" messages; a wrapping layer may nest the
// original with std::throw_with_nested, and the handler shows the innermost
// non-empty message.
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
