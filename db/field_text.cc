#include "db/field_text.h"

#include <algorithm>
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

// Milliseconds of the day in "HH:MM[:SS[.f...]]" from `pos` to the end of
// `text`, a fraction of 1 to `max_digits` (at most 9) digits rounded half up
// (so a whole day when it rounds up to midnight); -1 when it is not such a
// time of day.
int64_t TimeOfDayMs(std::string_view text, size_t pos, int max_digits) {
  int hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, pos, 2, &hour) || text.substr(pos + 2, 1) != ":" ||
      !ReadDigits(text, pos + 3, 2, &minute) || hour > 23 || minute > 59) {
    return -1;
  }
  pos += 5;
  if (pos < text.size() &&
      (text[pos] != ':' || !ReadDigits(text, pos + 1, 2, &second) || second > 59)) {
    return -1;
  }
  const int64_t ms = ((hour * 60 + minute) * 60 + second) * int64_t{1000};
  pos += 3;
  if (pos >= text.size()) return ms;
  const size_t digits = text.size() - pos - 1;
  if (text[pos] != '.' || digits < 1 || digits > static_cast<size_t>(max_digits)) return -1;
  int64_t nanos = 0;
  for (size_t i = 0; i < 9; ++i) {
    const char c = i < digits ? text[pos + 1 + i] : '0';
    if (!IsDigit(c)) return -1;
    nanos = nanos * 10 + (c - '0');
  }
  return ms + (nanos + 500'000) / 1'000'000;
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

bool ParseDateText(std::string_view text, DateTime* out, int max_fraction_digits) {
  int year = 0, month = 0, day = 0;
  if (!ReadDigits(text, 0, 4, &year) || text.substr(4, 1) != "-" ||
      !ReadDigits(text, 5, 2, &month) || text.substr(7, 1) != "-" ||
      !ReadDigits(text, 8, 2, &day)) {
    return false;
  }
  if (year < kFirstYear || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  int64_t ms = 0;
  if (text.size() > 10) {
    if (text[10] != ' ' && text[10] != 'T') return false;
    ms = TimeOfDayMs(text, 11, std::min(max_fraction_digits, kDriverFractionDigits));
    if (ms < 0) return false;
  }
  // A fraction rounded up to the next midnight is that day at 00:00. Before
  // 1899-12-30 the day count is negative while the time still counts forward,
  // so the carry goes to the day count of midnight, never through the fraction.
  if (ms == kMillisecondsPerDay) {
    if (year == kLastYear && month == 12 && day == 31) return false;
    out->days = MakeDateTime(year, month, day).days + 1;
    return true;
  }
  *out = MakeDateTime(year, month, day, 0, 0, 0, static_cast<int>(ms));
  return true;
}

}  // namespace vorta
