// UTF-8 text: measured the way the databases measure it, checked, and made
// safe to show in a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorta {

// The number of bytes of the longest prefix of UTF-8 `text` that fits in
// `units` UTF-16 code units without splitting a character.
size_t Utf16Prefix(std::string_view text, size_t units);

// The length in bytes of the valid UTF-8 character that starts `text`; 0 when
// its bytes are not one (overlong forms and surrogates included) or it is empty.
size_t CharacterLength(std::string_view text);

// `text` made safe to show in a message on a terminal: every byte that is not
// part of a valid UTF-8 character, and every control character, becomes
// "\xNN"; a text of more than `max_chars` characters is cut and ends in "...".
std::string DisplayText(std::string_view text, size_t max_chars = 80);

}  // namespace vorta
