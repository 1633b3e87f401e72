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

// The fraction digits a stored date text may carry ("HH:MM:SS.fff"), and
// the most a driver renders a timestamp with (nanoseconds).
inline constexpr int kStoredFractionDigits = 3;
inline constexpr int kDriverFractionDigits = 9;

// Parses a date-time text as the stores' files hold it and drivers render a
// timestamp: "YYYY-MM-DD", optionally followed by a blank or "T" and
// "HH:MM", "HH:MM:SS" or "HH:MM:SS.f" with 1 to `max_fraction_digits`
// fraction digits, rounded half up to the millisecond (23:59:59.9996 is the
// next day's midnight). False when `text` is not such a date, names no real
// day or time, or lies outside the years kFirstYear to kLastYear once rounded
// (base/date_time.h).
bool ParseDateText(std::string_view text, DateTime* out,
                   int max_fraction_digits = kStoredFractionDigits);

}  // namespace vorta
