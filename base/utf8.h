// UTF-8 text measured the way the databases measure it.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorta {

// The number of bytes of the longest prefix of UTF-8 `text` that fits in
// `units` UTF-16 code units without splitting a character.
size_t Utf16Prefix(std::string_view text, size_t units);

}  // namespace vorta
