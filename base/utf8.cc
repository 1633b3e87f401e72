#include "base/utf8.h"

namespace vorta {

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

}  // namespace vorta
