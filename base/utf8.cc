#include "base/utf8.h"

namespace vorta {
namespace {

void AppendEscaped(unsigned char c, std::string* out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  *out += "\\x";
  *out += kHex[c >> 4];
  *out += kHex[c & 0xF];
}

// C0 and C1 controls and DEL could drive a terminal.
bool IsControl(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  return lead < 0x20 || lead == 0x7F ||
         (lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0);
}

}  // namespace

size_t CharacterLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

size_t Utf16Prefix(std::string_view text, size_t units) {
  size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t bytes = 1;
    if (lead >= 0xF0) {
      bytes = 4;
    } else if (lead >= 0xE0) {
      bytes = 3;
    } else if (lead >= 0xC0) {
      bytes = 2;
    }
    const size_t needed = bytes == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
    if (needed > units) break;
    units -= needed;
    pos += bytes;
  }
  return pos < text.size() ? pos : text.size();
}

std::string DisplayText(std::string_view text, size_t max_chars) {
  std::string out;
  size_t chars = 0;
  for (size_t pos = 0; pos < text.size(); ++chars) {
    if (chars == max_chars) return out + "...";
    const std::string_view rest = text.substr(pos);
    const size_t length = CharacterLength(rest);
    if (length == 0) {
      AppendEscaped(static_cast<unsigned char>(rest[0]), &out);
      ++pos;
      continue;
    }
    const std::string_view character = rest.substr(0, length);
    if (IsControl(character)) {
      for (const char c : character) AppendEscaped(static_cast<unsigned char>(c), &out);
    } else {
      out.append(character);
    }
    pos += length;
  }
  return out;
}

}  // namespace vorta
