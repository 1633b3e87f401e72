// Reading a SQLite field as the kind its query declares. A file can hold any
// storage class in any column, so each kind accepts the classes that carry
// its values exactly and refuses the rest with an Error naming table and
// column: nothing is silently read as 0 or empty. NULL is null for every kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/value.h"

namespace vorta {

// Storage classes, numbered as SQLite numbers them.
enum class Storage : uint8_t { kInteger = 1, kReal = 2, kText = 3, kBlob = 4, kNull = 5 };

// One field as stored. For text kinds an INTEGER or REAL arrives already
// rendered by SQLite in `text`, with its class kept in `storage`.
struct RawField {
  Storage storage = Storage::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;
};

// Converts `field` to a Value of `kind`. `where` ("table.column") names the
// field in the Error thrown when the stored value does not fit the kind.
Value ConvertField(const RawField& field, ColumnKind kind, std::string_view where);

// Parses a plain decimal literal ("12.5000", "-0.75") exactly; false when
// `text` is not one or does not fit a Decimal.
bool ParseDecimal(std::string_view text, Decimal* out);

// Parses "YYYY-MM-DD[( |T)HH:MM[:SS[.fff]]]" with years 100..9999; false
// when `text` is not such a date or names no real day or time.
bool ParseDateText(std::string_view text, DateTime* out);

// The number of bytes of the longest prefix of UTF-8 `text` that fits in
// `units` UTF-16 code units without splitting a character.
size_t Utf16Prefix(std::string_view text, size_t units);

}  // namespace vorta
