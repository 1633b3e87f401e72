#include "db/sqlite/sqlite_field.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "base/date_time.h"
#include "base/error.h"
#include "db/sqlite/sqlite_sql.h"

namespace vorta {
namespace {

constexpr int kMaxDecimalScale = 19;
// Day counts of 0100-01-01 and of the day after 9999-12-31. Before the epoch
// the count is negative and the fraction is subtracted, so a day's times lie
// in (-657435, -657434] for the first day.
constexpr double kFirstDay = -657435;
constexpr double kDayAfterLast = 2958466;

std::string_view StorageName(Storage storage) {
  switch (storage) {
    case Storage::kInteger:
      return "INTEGER";
    case Storage::kReal:
      return "REAL";
    case Storage::kText:
      return "TEXT";
    case Storage::kBlob:
      return "BLOB";
    case Storage::kNull:
      return "NULL";
  }
  return "?";
}

// The stored value as it appears in an error message, cut to a short excerpt.
std::string Shown(const RawField& field) {
  char buffer[40];
  switch (field.storage) {
    case Storage::kInteger:
      std::snprintf(buffer, sizeof buffer, " %lld", static_cast<long long>(field.integer));
      return buffer;
    case Storage::kReal:
      std::snprintf(buffer, sizeof buffer, " %.17g", field.real);
      return buffer;
    case Storage::kText: {
      const size_t cut = Utf16Prefix(field.text, 40);
      return " '" + std::string(field.text.substr(0, cut)) +
             (cut < field.text.size() ? "...'" : "'");
    }
    default:
      return "";
  }
}

[[noreturn]] void Refuse(const RawField& field, ColumnKind kind, std::string_view where,
                         std::string_view reason = {}) {
  std::string message(where);
  message += ": ";
  message += StorageName(field.storage);
  message += " value" + Shown(field) + " cannot be read as " + std::string(KindName(kind));
  if (!reason.empty()) message += " (" + std::string(reason) + ")";
  throw Error(message);
}

Value NullOf(ColumnKind kind) {
  Value value;
  value.kind = kind;
  return value;
}

Value Present(ColumnKind kind) {
  Value value = NullOf(kind);
  value.null = false;
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos` of `text`.
bool ReadDigits(std::string_view text, size_t pos, size_t count, int* out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  *out = value;
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads "[( |T)HH:MM[:SS[.f..fff]]]" from `pos` to the end of `text`.
bool ParseTimeOfDay(std::string_view text, size_t pos, int* hour, int* minute, int* second,
                    int* millisecond) {
  if (pos == text.size()) return true;
  if (text[pos] != ' ' && text[pos] != 'T') return false;
  if (!ReadDigits(text, pos + 1, 2, hour) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
      !ReadDigits(text, pos + 4, 2, minute)) {
    return false;
  }
  pos += 6;
  if (pos < text.size()) {
    if (text[pos] != ':' || !ReadDigits(text, pos + 1, 2, second)) return false;
    pos += 3;
  }
  if (pos < text.size()) {
    const size_t digits = text.size() - pos - 1;
    if (text[pos] != '.' || digits < 1 || digits > 3) return false;
    if (!ReadDigits(text, pos + 1, digits, millisecond)) return false;
    for (size_t i = digits; i < 3; ++i) *millisecond *= 10;
  }
  return *hour < 24 && *minute < 60 && *second < 60;
}

// Rounds a finite `real` to 4 decimal places from its exact binary value,
// ties to even, as glibc's "%.4f" does; false when it does not fit a Decimal.
// real x 10000 rounded half to even, exactly and without long double (whose
// rounding is slow): a double is m x 2^e with an integer m below 2^53, so
// m x 10000 fits in 67 bits and 128-bit integers hold every step.
__extension__ typedef unsigned __int128 Uint128;

bool RoundToFourPlaces(double real, Decimal* out) {
  if (std::fabs(real) < 9e14) {
    const auto bits = std::bit_cast<uint64_t>(real);
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const uint64_t mantissa = biased == 0 ? fraction : fraction | (uint64_t{1} << 52);
    // |real| < 2^50, so real = mantissa / 2^shift with shift >= 3.
    const int shift = 1075 - std::max(biased, 1);
    const Uint128 scaled = static_cast<Uint128>(mantissa) * 10000;
    uint64_t units = 0;
    if (shift < 128) {
      const Uint128 whole = scaled >> shift;
      const Uint128 rest = scaled - (whole << shift);
      const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
      units =
          static_cast<uint64_t>(whole) + ((rest > half || (rest == half && (whole & 1))) ? 1 : 0);
    }
    out->negative = (bits >> 63) != 0 && units != 0;
    out->magnitude = units;
    out->scale = 4;
    return true;
  }
  char buffer[400];  // the longest "%.4f" of a double is 309 digits + ".0000"
  std::snprintf(buffer, sizeof buffer, "%.4f", real);
  return ParseDecimal(buffer, out);
}

Value ReadInteger(const RawField& field, ColumnKind kind, std::string_view where) {
  if (field.storage != Storage::kInteger) Refuse(field, kind, where);
  if (field.integer < std::numeric_limits<int32_t>::min() ||
      field.integer > std::numeric_limits<int32_t>::max()) {
    Refuse(field, kind, where, "outside the 32-bit integer range");
  }
  Value value = Present(kind);
  value.integer = field.integer;
  return value;
}

Value ReadFloat(const RawField& field, std::string_view where) {
  Value value = Present(ColumnKind::kFloat);
  if (field.storage == Storage::kReal) {
    value.real = field.real;
  } else if (field.storage == Storage::kInteger) {
    value.real = static_cast<double>(field.integer);
  } else {
    Refuse(field, ColumnKind::kFloat, where);
  }
  return value;
}

Value ReadDecimal(const RawField& field, std::string_view where) {
  Value value = Present(ColumnKind::kDecimal);
  if (field.storage == Storage::kInteger) {
    value.decimal.negative = field.integer < 0;
    // Negate in unsigned arithmetic: the magnitude of INT64_MIN does not fit int64_t.
    const auto bits = static_cast<uint64_t>(field.integer);
    value.decimal.magnitude = field.integer < 0 ? ~bits + 1 : bits;
    return value;
  }
  if (field.storage == Storage::kReal) {
    if (!std::isfinite(field.real)) Refuse(field, ColumnKind::kDecimal, where);
    if (!RoundToFourPlaces(field.real, &value.decimal)) {
      Refuse(field, ColumnKind::kDecimal, where, "out of range");
    }
    return value;
  }
  if (field.storage != Storage::kText || !ParseDecimal(field.text, &value.decimal)) {
    Refuse(field, ColumnKind::kDecimal, where);
  }
  return value;
}

Value ReadBoolean(const RawField& field, std::string_view where) {
  if (field.storage != Storage::kInteger) Refuse(field, ColumnKind::kBoolean, where);
  Value value = Present(ColumnKind::kBoolean);
  value.integer = field.integer != 0 ? 1 : 0;
  return value;
}

Value ReadDateTime(const RawField& field, std::string_view where) {
  Value value = Present(ColumnKind::kDateTime);
  if (field.storage == Storage::kText) {
    if (!ParseDateText(field.text, &value.date_time)) Refuse(field, ColumnKind::kDateTime, where);
    return value;
  }
  double days = 0;
  if (field.storage == Storage::kReal) {
    days = field.real;
  } else if (field.storage == Storage::kInteger) {
    days = static_cast<double>(field.integer);
  } else {
    Refuse(field, ColumnKind::kDateTime, where);
  }
  if (!(days > kFirstDay && days < kDayAfterLast)) {
    Refuse(field, ColumnKind::kDateTime, where, "outside the years 100 to 9999");
  }
  value.date_time.days = days;
  return value;
}

Value ReadText(const RawField& field, ColumnKind kind, std::string_view where) {
  if (field.storage == Storage::kBlob) Refuse(field, kind, where);
  Value value = Present(kind);
  value.text = field.text;
  return value;
}

}  // namespace

bool ParseDecimal(std::string_view text, Decimal* out) {
  Decimal result;
  size_t pos = 0;
  if (!text.empty() && text[0] == '-') {
    result.negative = true;
    pos = 1;
  }
  bool point = false;
  size_t integer_digits = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '.' && !point && integer_digits > 0) {
      point = true;
      continue;
    }
    if (!IsDigit(c)) return false;
    if (point && ++result.scale > kMaxDecimalScale) return false;
    if (!point) ++integer_digits;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (result.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    result.magnitude = result.magnitude * 10 + digit;
  }
  if (integer_digits == 0 || (point && result.scale == 0)) return false;
  if (result.magnitude == 0) result.negative = false;
  *out = result;
  return true;
}

bool ParseDateText(std::string_view text, DateTime* out) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!ReadDigits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      !ReadDigits(text, 5, 2, &month) || !ReadDigits(text, 8, 2, &day)) {
    return false;
  }
  if (year < 100 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  if (!ParseTimeOfDay(text, 10, &hour, &minute, &second, &millisecond)) return false;
  *out = MakeDateTime(year, month, day, hour, minute, second, millisecond);
  return true;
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

Value ConvertField(const RawField& field, ColumnKind kind, std::string_view where) {
  if (field.storage == Storage::kNull) return NullOf(kind);
  switch (kind) {
    case ColumnKind::kInteger:
    case ColumnKind::kAutoIncrement:
      return ReadInteger(field, kind, where);
    case ColumnKind::kFloat:
      return ReadFloat(field, where);
    case ColumnKind::kDecimal:
      return ReadDecimal(field, where);
    case ColumnKind::kBoolean:
      return ReadBoolean(field, where);
    case ColumnKind::kDateTime:
      return ReadDateTime(field, where);
    case ColumnKind::kText:
    case ColumnKind::kLongText:
      return ReadText(field, kind, where);
  }
  return NullOf(kind);
}

}  // namespace vorta
