// The month and day names as both locale sources read them: each platform
// lists its item codes of the names in the record's order (January first,
// Sunday first) and one loop reads them into the record's items. For
// locale_source_posix.cc and locale_source_win32.cc only.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "base/format_settings.h"

namespace vorta {

// A platform's item codes of the names (nl_item on POSIX, LCTYPE on Windows).
template <typename Item>
struct NameItems {
  std::array<Item, 12> short_months;
  std::array<Item, 12> long_months;
  std::array<Item, 7> short_days;
  std::array<Item, 7> long_days;
};

// Reads every name of `names` with `text`, which gives an item's text or
// nullopt when the locale lacks it.
template <typename Item, typename TextOf>
void ReadNames(const NameItems<Item>& names, const TextOf& text, LocaleItems* items) {
  const auto read = [&text](const auto& codes, auto* out) {
    for (size_t i = 0; i < codes.size(); ++i) (*out)[i] = text(codes[i]);
  };
  read(names.short_months, &items->short_month_names);
  read(names.long_months, &items->long_month_names);
  read(names.short_days, &items->short_day_names);
  read(names.long_days, &items->long_day_names);
}

}  // namespace vorta
