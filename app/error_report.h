// The text of the standard error box for a failure that ended the run: the
// message of the innermost nested exception that has a non-empty one, with a
// full stop appended when its last character's code is above that of ".",
// on one line.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vorta {

// Appends "." when `message` is not empty and its last byte is above '.'
// (a letter or digit gains one; ".", "!", ")" or a blank do not).
std::string WithFullStop(std::string_view message);

// `message` on one line: each line break (and the blanks around it) becomes
// "; ", and empty lines go, so that every failure is one line of standard
// error and of the run history.
std::string OneLine(std::string_view message);

// The error box text for `failure` (which may wrap others via
// std::nested_exception), on one line.
std::string ErrorBoxText(const std::exception_ptr& failure);

}  // namespace vorta
