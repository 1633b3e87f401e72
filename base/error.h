// The one error type of the system. Failures travel to the run's single handler
// as exceptions carrying "context: detail" messages: a layer that adds context
// builds it into the message it throws, it does not nest exceptions. The
// error report (app/error_report.h) reads a std::nested_exception chain too,
// showing its innermost non-empty message, so that an exception nested by
// library code reads as one thrown alone.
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
