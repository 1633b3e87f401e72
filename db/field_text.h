// Values written as text, as databases and drivers hand them over: exact
// decimal literals and date texts, parsed without loss for every layer.
#pragma once

#include <string_view>

#include "base/value.h"

namespace vorta {

// The most decimal places a Decimal holds.
inline constexpr int kMaxDecimalScale = 19;

// Parses a plain decimal literal ("12.5000", "-0.75") exactly; false when
// `text` is not one or does not fit a Decimal.
bool ParseDecimal(std::string_view text, Decimal* out);

// Parses "YYYY-MM-DD[( |T)HH:MM[:SS[.fff]]]" with years 100..9999 (the
// system's range, base/date_time.h); false when `text` is not such a date or
// names no real day or time.
bool ParseDateText(std::string_view text, DateTime* out);

}  // namespace vorta
