#include "db/field_text.h"

#include <cstdint>
#include <limits>

#include "base/date_time.h"

namespace vorta {
namespace {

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
  if (year < kFirstYear || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  if (!ParseTimeOfDay(text, 10, &hour, &minute, &second, &millisecond)) return false;
  *out = MakeDateTime(year, month, day, hour, minute, second, millisecond);
  return true;
}

}  // namespace vorta
