#include "db/sqlite/sqlite_field.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "base/date_time.h"
#include "base/error.h"
#include "base/utf8.h"
#include "db/field_text.h"
#include "db/sql_text.h"

namespace vorta {
namespace {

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
    case Storage::kText:
      // Whatever the file holds, the message shows no raw control byte.
      return " '" + DisplayText(field.text, 40) + "'";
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

// An unsigned integer below 2^128 as two 64-bit halves: the exact steps of
// the rounding below need up to 67 bits, and 32-bit targets have no 128-bit
// integer type.
struct Uint128Parts {
  uint64_t high = 0;
  uint64_t low = 0;
};

// m x 10000 for m below 2^53, from the products of m's 32-bit halves.
Uint128Parts TimesTenThousand(uint64_t m) {
  const uint64_t low = (m & 0xffffffffu) * 10000;  // below 2^46
  const uint64_t high = (m >> 32) * 10000;         // below 2^35, worth 2^32 each
  Uint128Parts out;
  out.low = low + (high << 32);
  out.high = (high >> 32) + (out.low < low ? 1 : 0);
  return out;
}

// value >> shift for shift >= 1, when the result fits in 64 bits.
uint64_t ShiftRight(Uint128Parts value, int shift) {
  if (shift >= 128) return 0;
  if (shift >= 64) return value.high >> (shift - 64);
  return (value.low >> shift) | (value.high << (64 - shift));
}

bool BitAt(Uint128Parts value, int bit) {
  if (bit >= 128) return false;
  return ((bit >= 64 ? value.high >> (bit - 64) : value.low >> bit) & 1) != 0;
}

// Whether any bit below `bit` is set.
bool AnyBitBelow(Uint128Parts value, int bit) {
  if (bit >= 128) return (value.high | value.low) != 0;
  if (bit >= 64) return value.low != 0 || (value.high & ((uint64_t{1} << (bit - 64)) - 1)) != 0;
  return (value.low & ((uint64_t{1} << bit) - 1)) != 0;
}

// Rounds a finite `real` to 4 decimal places from its exact binary value,
// ties to even, as glibc's "%.4f" does; false when it does not fit a Decimal.
// real x 10000 rounded half to even, exactly and without long double (whose
// rounding is slow): a double is m x 2^-shift with an integer m below 2^53,
// so m x 10000 fits in 67 bits; the bit below the result's last one is the
// half, and the bits under it decide a tie.
bool RoundToFourPlaces(double real, Decimal* out) {
  if (std::fabs(real) < 9e14) {
    const auto bits = std::bit_cast<uint64_t>(real);
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const uint64_t mantissa = biased == 0 ? fraction : fraction | (uint64_t{1} << 52);
    // |real| < 2^50, so real = mantissa / 2^shift with shift >= 3.
    const int shift = 1075 - std::max(biased, 1);
    const Uint128Parts scaled = TimesTenThousand(mantissa);
    const uint64_t whole = ShiftRight(scaled, shift);
    const bool round_up =
        BitAt(scaled, shift - 1) && (AnyBitBelow(scaled, shift - 1) || (whole & 1));
    const uint64_t units = whole + (round_up ? 1 : 0);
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
  value.date_time.days = days;
  if (!IsInDateRange(value.date_time)) {
    Refuse(field, ColumnKind::kDateTime, where,
           "outside the years " + std::to_string(kFirstYear) + " to " + std::to_string(kLastYear));
  }
  return value;
}

Value ReadText(const RawField& field, ColumnKind kind, std::string_view where) {
  if (field.storage == Storage::kBlob) Refuse(field, kind, where);
  Value value = Present(kind);
  value.text = field.text;
  return value;
}

}  // namespace

std::optional<KindGroup> GroupOfDeclaredType(std::string_view declared) {
  static constexpr std::pair<std::string_view, KindGroup> kTypes[] = {
      {"INTEGER", KindGroup::kInteger},
      {"INT", KindGroup::kInteger},
      {"LONG", KindGroup::kInteger},
      {"SMALLINT", KindGroup::kInteger},
      {"BYTE", KindGroup::kInteger},
      {"COUNTER", KindGroup::kInteger},
      {"AUTOINCREMENT", KindGroup::kInteger},
      {"DOUBLE", KindGroup::kFloat},
      {"REAL", KindGroup::kFloat},
      {"FLOAT", KindGroup::kFloat},
      {"SINGLE", KindGroup::kFloat},
      {"CURRENCY", KindGroup::kDecimal},
      {"MONEY", KindGroup::kDecimal},
      {"DECIMAL", KindGroup::kDecimal},
      {"NUMERIC", KindGroup::kDecimal},
      {"BIT", KindGroup::kBoolean},
      {"BOOLEAN", KindGroup::kBoolean},
      {"YESNO", KindGroup::kBoolean},
      {"DATETIME", KindGroup::kDateTime},
      {"DATE", KindGroup::kDateTime},
      {"VARCHAR", KindGroup::kText},
      {"TEXT", KindGroup::kText},
      {"CHAR", KindGroup::kText},
      {"MEMO", KindGroup::kText},
      {"LONGTEXT", KindGroup::kText},
  };
  std::string_view name = declared.substr(0, declared.find('('));
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
    name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
    name.remove_suffix(1);
  for (const auto& [type, group] : kTypes) {
    if (EqualsNoCase(name, type)) return group;
  }
  return std::nullopt;
}

Value ConvertStoredField(const RawField& field, ColumnKind kind, std::string_view where) {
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
