// The text of the standard error box for a failure that ended the run: the
// message of the innermost nested exception that has a non-empty one, with a
// full stop appended when its last character's code is above that of ".".
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vorta {

// Appends "." when `message` is not empty and its last byte is above '.'
// (a letter or digit gains one; ".", "!", ")" or a blank do not).
std::string WithFullStop(std::string_view message);

// The error box text for `failure` (which may wrap others via std::nested_exception).
std::string ErrorBoxText(const std::exception_ptr& failure);

}  // namespace vorta
