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

// The UTF-16 code units of the character `c`: two for a surrogate pair.
size_t UnitsOf(const Utf8Char& c) { return c.valid && c.length == 4 ? 2 : 1; }

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = ReadUtf8(text.substr(pos));
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

size_t CodePoints(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) pos += ReadUtf8(text.substr(pos)).length;
  return count;
}

size_t Utf16Prefix(std::string_view text, size_t units) {
  size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Char c = ReadUtf8(text.substr(pos));
    if (UnitsOf(c) > units) break;
    units -= UnitsOf(c);
    pos += c.length;
  }
  return pos;
}

size_t Utf16Units(std::string_view text) {
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = ReadUtf8(text.substr(pos));
    units += UnitsOf(c);
    pos += c.length;
  }
  return units;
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

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace vorta
