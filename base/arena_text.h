// Appending texts to one growing string (an arena of a result's values).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorta {

// Appends `text` to `arena`. A text longer than what the arena holds gets
// room for itself and `room` bytes more at once, instead of a doubling on
// the next small append: one long value then takes about its own size, not
// twice it.
inline void AppendToArena(std::string* arena, std::string_view text, size_t room) {
  const size_t needed = arena->size() + text.size();
  if (needed > arena->capacity() && text.size() > arena->capacity()) arena->reserve(needed + room);
  arena->append(text);
}

}  // namespace vorta
