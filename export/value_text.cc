#include "export/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/error.h"

namespace vorta {
namespace {

constexpr int kSignificant = 15;

void AppendInt(int64_t value, std::string* out) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out->append(buf, static_cast<size_t>(end - buf));
}

// Splits scientific text "d[.ddd]e[+-]xx[x]" (as std::to_chars writes it: a
// signed exponent of two or three digits) into its digits and E of 0.d1d2...
// times 10^E; returns the digit count.
int SplitScientific(const char* text, const char* end, char* digits, int* exponent) {
  const char* const e = end[-4] == 'e' ? end - 4 : end - 5;
  int e10 = 0;
  for (const char* p = e + 2; p < end; ++p) e10 = e10 * 10 + (*p - '0');
  *exponent = (e[1] == '-' ? -e10 : e10) + 1;
  digits[0] = text[0];
  if (e - text == 1) return 1;
  const int fraction = static_cast<int>(e - text - 2);  // the digits after "d."
  std::memcpy(digits + 1, text + 2, static_cast<size_t>(fraction));
  return fraction + 1;
}

// The digits of |value| rounded to 15 significant digits as the general number
// text has them: the exact value correctly rounded to 18 digits, then half up
// at the 16th. `value` is finite and not zero. Returns the digit count after
// dropping trailing zeros; *exponent is E of 0.d1d2... times 10^E.
int RoundedDigits(double value, char (&digits)[20], int* exponent) {
  char text[32];
  const double magnitude = std::fabs(value);
  // For a normal number the shortest text that reads back as the value lies
  // within 1.2e-16 of it (relative): when it has at most 15 digits, the exact
  // value, and its 18-digit rounding, are well inside half a unit of its 15th
  // digit, so the two roundings give those digits. (A subnormal number has
  // fewer bits, so its shortest text may lie farther off.)
  const char* end = text;
  if (std::isnormal(magnitude)) {
    end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
    const int shortest = SplitScientific(text, end, digits, exponent);
    if (shortest <= kSignificant) return shortest;
  }
  end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 17).ptr;
  SplitScientific(text, end, digits, exponent);  // 18 digits
  if (digits[kSignificant] >= '5') {
    int i = kSignificant - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++*exponent;
    }
  }
  int count = kSignificant;
  while (count > 1 && digits[count - 1] == '0') --count;
  return count;
}

}  // namespace

ValueTexts::ValueTexts(const FormatSettings& settings)
    : settings_(settings),
      decimal_separator_(settings.decimal_separator.empty() ? "." : settings.decimal_separator),
      separator_size_(decimal_separator_.size()),
      short_date_(settings.short_date_format, settings),
      long_time_(settings.long_time_format, settings) {}

void ValueTexts::Append(const Value& value, std::string* out) const {
  if (value.null) return;
  switch (value.kind) {
    case ColumnKind::kInteger:
    case ColumnKind::kAutoIncrement:
      return AppendInteger(value.integer, out);
    case ColumnKind::kFloat:
      return AppendFloat(value.real, out);
    case ColumnKind::kDecimal:
      return AppendDecimal(value.decimal, out);
    case ColumnKind::kBoolean:
      out->append(value.integer != 0 ? "True" : "False");
      return;
    case ColumnKind::kDateTime:
      return AppendDateTime(value.date_time, out);
    case ColumnKind::kText:
    case ColumnKind::kLongText:
      out->append(value.text);
      return;
  }
}

void ValueTexts::AppendInteger(int64_t value, std::string* out) const { AppendInt(value, out); }

void ValueTexts::AppendFloat(double value, std::string* out) const {
  if (value == 0) {
    out->push_back('0');
    return;
  }
  if (std::isnan(value)) {
    out->append("NAN");
    return;
  }
  if (std::isinf(value)) {
    out->append(value < 0 ? "-INF" : "INF");
    return;
  }
  // A whole number below 10^15 (a quantity, most often) has a shortest text
  // of its own digits, at most 15 of them: its text is the integer's. (Next
  // to it the doubles lie at most 1/8 apart, so no text of fewer digits
  // reads back as it.)
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    AppendInt(static_cast<int64_t>(value), out);
    return;
  }
  char digits[20];
  int exponent = 0;
  const int count = RoundedDigits(value, digits, &exponent);
  // The text is put together here and appended at once: at most a sign, 15
  // digits, 3 zeros and an exponent, beside the separator.
  char text[32];
  char* p = text;
  if (value < 0) *p++ = '-';
  const auto separator = [&] {
    if (separator_size_ == 1) {
      *p++ = decimal_separator_[0];
      return;
    }
    out->append(text, static_cast<size_t>(p - text));
    out->append(decimal_separator_);
    p = text;
  };
  const auto put = [&p](const char* from, int n) {
    std::memcpy(p, from, static_cast<size_t>(n));
    p += n;
  };
  if (exponent > kSignificant || exponent < -3) {
    *p++ = digits[0];
    if (count > 1) {
      separator();
      put(digits + 1, count - 1);
    }
    *p++ = 'E';
    p = std::to_chars(p, text + sizeof text, exponent - 1).ptr;
  } else if (exponent <= 0) {
    *p++ = '0';
    separator();
    for (int i = exponent; i < 0; ++i) *p++ = '0';
    put(digits, count);
  } else if (count <= exponent) {
    put(digits, count);
    for (int i = count; i < exponent; ++i) *p++ = '0';
  } else {
    put(digits, exponent);
    separator();
    put(digits + exponent, count - exponent);
  }
  out->append(text, static_cast<size_t>(p - text));
}

void ValueTexts::AppendDecimal(const Decimal& value, std::string* out) const {
  if (value.scale < 0 || value.scale > 19) {
    throw Error("decimal value: scale " + std::to_string(value.scale) + " is not 0 to 19");
  }
  if (value.magnitude == 0) {
    out->push_back('0');
    return;
  }
  // Put together here and appended at once: a sign, "0", the separator, up
  // to 19 zeros and 20 digits.
  char text[48];
  char* p = text;
  if (value.negative) *p++ = '-';
  char* const first = p;  // the magnitude's digits go straight here
  char* end = std::to_chars(first, text + sizeof text, value.magnitude).ptr;
  const int integer_digits = static_cast<int>(end - first) - value.scale;
  char* const fraction = first + std::max(integer_digits, 0);
  while (end > fraction && end[-1] == '0') --end;  // the fraction's trailing zeros
  if (end == fraction) {
    // No fraction left: the integer digits, or "0".
    if (integer_digits <= 0) *end++ = '0';
    out->append(text, static_cast<size_t>(end - text));
    return;
  }
  if (integer_digits <= 0) {
    // "0", the separator and zeros before the digits: the digits move right.
    const int zeros = -integer_digits;
    const int shift = 2 + zeros;  // "0" and a one-byte separator
    for (char* q = end - 1; q >= first; --q) q[shift] = *q;
    first[0] = '0';
    first[1] = decimal_separator_[0];
    for (int k = 0; k < zeros; ++k) first[2 + k] = '0';
    end += shift;
  } else {
    // The fraction moves one right for a one-byte separator.
    for (char* q = end; q > fraction; --q) *q = q[-1];
    *fraction = decimal_separator_[0];
    ++end;
  }
  if (separator_size_ == 1) {
    out->append(text, static_cast<size_t>(end - text));
    return;
  }
  // A longer separator: the text around the one byte held for it.
  char* const separator = integer_digits <= 0 ? first + 1 : fraction;
  out->append(text, static_cast<size_t>(separator - text));
  out->append(decimal_separator_);
  out->append(separator + 1, static_cast<size_t>(end - separator - 1));
}

void ValueTexts::AppendDateTime(DateTime value, std::string* out) const {
  const DateTimeParts parts = SplitDateTime(value);
  short_date_.AppendTo(parts, out);
  if (parts.AtMidnight()) return;
  out->push_back(' ');
  long_time_.AppendTo(parts, out);
}

int64_t IntegerValue(const Value& value) {
  if (value.null) return 0;
  if (value.kind != ColumnKind::kInteger && value.kind != ColumnKind::kAutoIncrement) {
    throw Error("integer value: the column is not an integer column");
  }
  return value.integer;
}

DateTime DateTimeValue(const Value& value) {
  if (value.null) return DateTime{0};
  if (value.kind != ColumnKind::kDateTime) {
    throw Error("date-time value: the column is not a date-time column");
  }
  return value.date_time;
}

}  // namespace vorta
