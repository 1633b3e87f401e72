// Typed values read from a database column. A Value is a view of one field of
// the current row: its text stays valid until the query moves or closes, or
// another query or a write runs on the same connection; copy it to keep it.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorta {

// Column kinds of the exported tables; the value text of a column follows its kind.
enum class ColumnKind : uint8_t {
  kInteger,
  kAutoIncrement,
  kFloat,
  kDecimal,
  kBoolean,
  kDateTime,
  kText,
  kLongText,
};

// A date-time as the point-of-sale databases store it: days since
// 1899-12-30 00:00:00, the fraction being the time of day.
struct DateTime {
  double days = 0;
};

// An exact decimal number: sign, magnitude in units of 10^-scale.
// 12.5000 read from a currency column is {false, 125000, 4}.
struct Decimal {
  bool negative = false;
  uint64_t magnitude = 0;
  int scale = 0;  // 0..19 decimal places
};

struct Value {
  ColumnKind kind = ColumnKind::kText;
  bool null = true;
  int64_t integer = 0;    // kInteger, kAutoIncrement; kBoolean as 0 / 1
  double real = 0;        // kFloat
  Decimal decimal;        // kDecimal
  DateTime date_time;     // kDateTime
  std::string_view text;  // kText, kLongText: UTF-8 as stored
};

}  // namespace vorta
