// Text for the Windows implementations of the platform files: the OS takes
// UTF-16 while the rest of the system speaks UTF-8, and an OS error code has
// a message of its own. Only the _win32.cc files use this header.
#pragma once

#include <string>
#include <string_view>

namespace vorta {

// UTF-8 to UTF-16; a byte sequence that is not UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view utf8);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

// The system's message for an error code (GetLastError), one line, with the
// code: "Access is denied. (error 5)".
std::string SystemMessage(unsigned long error_code);

}  // namespace vorta
