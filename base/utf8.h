// UTF-8 text read by one rule set, the Unicode standard's well-formed UTF-8:
// no overlong forms, no encoded surrogates (ED A0..BF), nothing above
// U+10FFFF. An ill-formed stretch is read as its maximal ill-formed subparts,
// each standing for one character (the one U+FFFD a reader substitutes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorta {

// One character read from the start of a text.
struct Utf8Char {
  size_t length;  // bytes it takes: 1..4, or the maximal ill-formed subpart
  bool valid;     // false for an ill-formed subpart
};

// Reads the character at the start of `text`. REQUIRES: `text` not empty.
// Inline: the XML writer calls it for every non-ASCII character.
inline Utf8Char ReadUtf8(std::string_view text) {
  const auto byte = [text](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {1, true};
  if (lead >= 0xC2 && lead <= 0xDF) {  // the common case, Latin letters: first
    return text.size() >= 2 && (byte(1) & 0xC0) == 0x80 ? Utf8Char{2, true} : Utf8Char{1, false};
  }
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  if (text.size() < 2 || byte(1) < low || byte(1) > high) return {1, false};
  for (size_t i = 2; i < length; ++i) {
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return {i, false};
  }
  return {length, true};
}

// The character that stands for an ill-formed subpart.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point of the character `c` that ReadUtf8 read from the start of
// `text`; kReplacementCharacter for an ill-formed subpart.
inline char32_t CodePointOf(std::string_view text, Utf8Char c) {
  if (!c.valid) return kReplacementCharacter;
  static constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = static_cast<uint8_t>(text[0]) & kLeadBits[c.length];
  for (size_t i = 1; i < c.length; ++i) {
    code_point = (code_point << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
  }
  return code_point;
}

// Appends `code_point` in UTF-8; a surrogate or a value above U+10FFFF as
// kReplacementCharacter. Inline: the ODBC layer converts every fetched text.
inline void AppendCodePoint(char32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
    return;
  }
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    code_point = kReplacementCharacter;
  }
  if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
  }
  out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
}

// The length in bytes of the well-formed character that starts `text`; 0 when
// its bytes are not one or `text` is empty.
inline size_t CharacterLength(std::string_view text) {
  if (text.empty()) return 0;
  const Utf8Char c = ReadUtf8(text);
  return c.valid ? c.length : 0;
}

// True when all of `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// The number of characters of `text`, each ill-formed subpart counting as one.
size_t CodePoints(std::string_view text);

// The number of bytes of the longest prefix of `text` that fits in `units`
// UTF-16 code units without splitting a character: a character beyond the
// Basic Multilingual Plane takes two units, every other one (an ill-formed
// subpart too, which converts to U+FFFD) one.
size_t Utf16Prefix(std::string_view text, size_t units);
// The UTF-16 code units `text` takes, counted as Utf16Prefix counts them.
size_t Utf16Units(std::string_view text);

// `text` made safe to show in a message on a terminal: every byte that is not
// part of a valid UTF-8 character, and every control character, becomes
// "\xNN"; a text of more than `max_chars` characters is cut and ends in "...".
std::string DisplayText(std::string_view text, size_t max_chars = 80);

// A UTF-8 path as the standard library's path, and back. The narrow forms
// (path(std::string), path::string()) use the ANSI code page on Windows,
// which mangles or refuses a name the code page lacks.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace vorta
