/*
 * Checks how ValueTexts turns a stored value into text under two format settings, and how
 * IntegerValue and DateTimeValue read a value. Small builders make the values, and tables of cases
 * go through ExpectCases, which writes each one with both settings. Floating-point text gets a
 * second check: families of pseudo-random doubles pass through AppendFloat and through
 * ReferenceNumberText, a separate computation, and the bytes must agree. Each shard pairs a family
 * with a fixed seed and a minimum count, so that it cannot pass after comparing too little.
 */
#include "export/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "base/error.h"
#include "platform/clock.h"
#include "tests/format_fixtures.h"

namespace vorta {
namespace {

using testing::SettingsP;
using testing::SettingsQ;

// Sets only the kind and relies on a default-made Value being null; Of is the counterpart that
// clears the flag.
Value Null(ColumnKind kind) {
  Value v;
  v.kind = kind;
  return v;
}
Value Of(ColumnKind kind) {
  Value v;
  v.kind = kind;
  v.null = false;
  return v;
}
Value Integer(int64_t i) {
  Value v = Of(ColumnKind::kInteger);
  v.integer = i;
  return v;
}
Value Counter(int64_t i) {
  Value v = Of(ColumnKind::kAutoIncrement);
  v.integer = i;
  return v;
}
// Takes the stored integer rather than a bool, so that cases can hold values such as 5 and -1,
// which must read as True like 1.
Value Bool(int64_t stored) {
  Value v = Of(ColumnKind::kBoolean);
  v.integer = stored;
  return v;
}
Value Float(double d) {
  Value v = Of(ColumnKind::kFloat);
  v.real = d;
  return v;
}
// The value is magnitude / 10^scale with the sign kept apart: magnitude 125000 at scale 4 is 12.5.
Value Dec(bool negative, uint64_t magnitude, int scale) {
  Value v = Of(ColumnKind::kDecimal);
  v.decimal = Decimal{negative, magnitude, scale};
  return v;
}
Value Date(DateTime d) {
  Value v = Of(ColumnKind::kDateTime);
  v.date_time = d;
  return v;
}
Value Text(std::string_view t, ColumnKind kind = ColumnKind::kText) {
  Value v = Of(kind);
  v.text = t;
  return v;
}

// The leading "<" exposes an Append that overwrites its output: the first character of the result
// would then be cut off by substr, and an empty result would make substr(1) throw.
std::string TextOf(const ValueTexts& texts, const Value& value) {
  std::string out = "<";  // appends, never replaces
  texts.Append(value, &out);
  return out.substr(1);
}

struct ValueCase {
  int line;
  Value value;
  std::string_view with_p;
  std::string_view with_q;
};

// One ValueTexts per setting serves the whole table, so the cases also check that a formatter can
// be used again after any earlier value.
void ExpectCases(std::initializer_list<ValueCase> cases) {
  const FormatSettings p = SettingsP();
  const FormatSettings q = SettingsQ();
  const ValueTexts texts_p(p);
  const ValueTexts texts_q(q);
  for (const ValueCase& c : cases) {
    EXPECT_EQ(TextOf(texts_p, c.value), c.with_p) << "case at line " << c.line << " with P";
    EXPECT_EQ(TextOf(texts_q, c.value), c.with_q) << "case at line " << c.line << " with Q";
  }
}

const double kTwo = 2;  // keeps the compiler from folding the sums below

TEST(ValueTexts, WorkedExamplesWithSettingsPAndQ) {
  ExpectCases({
      {__LINE__, Integer(-7), "-7", "-7"},
      {__LINE__, Float(12.5), "12.5", "12,5"},
      {__LINE__, Float(1.0 / 3), "0.333333333333333", "0,333333333333333"},
      {__LINE__, Float(1.5e20), "1.5E20", "1,5E20"},
      {__LINE__, Float(0.00001), "1E-5", "1E-5"},
      {__LINE__, Dec(false, 125000, 4), "12.5", "12,5"},
      {__LINE__, Dec(false, 1000000, 4), "100", "100"},
      {__LINE__, Dec(true, 7500, 4), "-0.75", "-0,75"},
      {__LINE__, Bool(1), "True", "True"},
      {__LINE__, Date(MakeDateTime(2016, 5, 31, 13, 4, 5)), "31/05/2016 13:04:05",
       "31.5.2016 1:04:05 PM"},
      {__LINE__, Date(MakeDateTime(2016, 5, 31)), "31/05/2016", "31.5.2016"},
  });
}

// Zero is a value and null is not, whatever the kind. Day 0 is 30 December 1899, and its midnight
// time is left out of the text.
TEST(ValueTexts, NullAndEmptyGiveTheEmptyTextButZeroAndFalseDoNot) {
  ExpectCases({
      {__LINE__, Null(ColumnKind::kInteger), "", ""},
      {__LINE__, Null(ColumnKind::kAutoIncrement), "", ""},
      {__LINE__, Null(ColumnKind::kFloat), "", ""},
      {__LINE__, Null(ColumnKind::kDecimal), "", ""},
      {__LINE__, Null(ColumnKind::kBoolean), "", ""},
      {__LINE__, Null(ColumnKind::kDateTime), "", ""},
      {__LINE__, Null(ColumnKind::kText), "", ""},
      {__LINE__, Null(ColumnKind::kLongText), "", ""},
      {__LINE__, Text(""), "", ""},
      {__LINE__, Text("", ColumnKind::kLongText), "", ""},
      {__LINE__, Integer(0), "0", "0"},
      {__LINE__, Float(0), "0", "0"},
      {__LINE__, Dec(false, 0, 4), "0", "0"},
      {__LINE__, Bool(0), "False", "False"},
      {__LINE__, Date(DateTime{0}), "30/12/1899", "30.12.1899"},
  });
}

TEST(ValueTexts, IntegersBooleansAndTexts) {
  ExpectCases({
      {__LINE__, Integer(-2147483648LL), "-2147483648", "-2147483648"},
      {__LINE__, Counter(2147483647), "2147483647", "2147483647"},
      {__LINE__, Bool(5), "True", "True"},
      {__LINE__, Bool(-1), "True", "True"},
      {__LINE__, Text(" Café  x "), " Café  x ", " Café  x "},
      {__LINE__, Text("a\r\nb\n", ColumnKind::kLongText), "a\r\nb\n", "a\r\nb\n"},
  });
}

// The text has at most 15 significant digits. Magnitudes from 0.0001 up to but not including 1E15
// are written plainly and others with an exponent; the choice is made after rounding, so
// 999999999999999.9 becomes 1E15 and 9.9999999999999995e-5 becomes 0.0001.
TEST(ValueTexts, GeneralNumberText) {
  ExpectCases({
      {__LINE__, Float(1e15 - 1), "999999999999999", "999999999999999"},
      {__LINE__, Float(1e15), "1E15", "1E15"},
      {__LINE__, Float(-(1e15 - 1)), "-999999999999999", "-999999999999999"},
      {__LINE__, Float(-1e15), "-1E15", "-1E15"},
      {__LINE__, Float(-7), "-7", "-7"},
      {__LINE__, Float(0.0001), "0.0001", "0,0001"},
      {__LINE__, Float(0.00009), "9E-5", "9E-5"},
      {__LINE__, Float(-0.0), "0", "0"},
      {__LINE__, Float(3), "3", "3"},
      {__LINE__, Float(0.1 + 0.2 * kTwo / 2), "0.3", "0,3"},
      {__LINE__, Float(1234.5), "1234.5", "1234,5"},
      {__LINE__, Float(-1234.5), "-1234.5", "-1234,5"},
      {__LINE__, Float(100), "100", "100"},
      {__LINE__, Float(1e14), "100000000000000", "100000000000000"},
      {__LINE__, Float(123456789.125), "123456789.125", "123456789,125"},
      {__LINE__, Float(0.00012345), "0.00012345", "0,00012345"},
      {__LINE__, Float(-1.5e-7), "-1.5E-7", "-1,5E-7"},
      // Rounding at the 16th digit, with carries.
      {__LINE__, Float(999999999999999.9), "1E15", "1E15"},
      {__LINE__, Float(0.99999999999999994), "1", "1"},
      {__LINE__, Float(9.9999999999999995e-5), "0.0001", "0,0001"},
      {__LINE__, Float(123456789012345678.0), "1.23456789012346E17", "1,23456789012346E17"},
      {__LINE__, Float(2.0 / 3), "0.666666666666667", "0,666666666666667"},
      {__LINE__, Float(1.000000000000005), "1.00000000000001", "1,00000000000001"},
      // Exactly 0.62840565848307849972...: 18 digits end in ...8500, so the
      // 16th digit rounds up although the exact value lies below the half.
      {__LINE__, Float(0.6284056584830785), "0.628405658483079", "0,628405658483079"},
      {__LINE__, Float(1.0000000000000049), "1", "1"},
      {__LINE__, Float(std::numeric_limits<double>::max()), "1.79769313486232E308",
       "1,79769313486232E308"},
      {__LINE__, Float(std::numeric_limits<double>::denorm_min()), "4.94065645841247E-324",
       "4,94065645841247E-324"},
      {__LINE__, Float(1e-300), "1E-300", "1E-300"},
      {__LINE__, Float(std::numeric_limits<double>::infinity()), "INF", "INF"},
      {__LINE__, Float(-std::numeric_limits<double>::infinity()), "-INF", "-INF"},
      {__LINE__, Float(std::numeric_limits<double>::quiet_NaN()), "NAN", "NAN"},
  });
}

// Unlike floats, decimals keep every digit, up to the full 64-bit magnitude. Trailing fraction
// zeros go, so 1050 at scale 2 is 10.5, but zeros of the whole part stay, and a negative zero
// loses its sign.
TEST(ValueTexts, ExactDecimalText) {
  ExpectCases({
      {__LINE__, Dec(false, 1, 4), "0.0001", "0,0001"},
      {__LINE__, Dec(false, 12345678900, 4), "1234567.89", "1234567,89"},
      {__LINE__, Dec(true, 0, 4), "0", "0"},
      {__LINE__, Dec(true, 10, 4), "-0.001", "-0,001"},
      {__LINE__, Dec(false, 100, 0), "100", "100"},
      {__LINE__, Dec(true, 123, 1), "-12.3", "-12,3"},
      {__LINE__, Dec(false, 1050, 2), "10.5", "10,5"},
      {__LINE__, Dec(false, std::numeric_limits<uint64_t>::max(), 19), "1.8446744073709551615",
       "1,8446744073709551615"},
      {__LINE__, Dec(false, std::numeric_limits<uint64_t>::max(), 0), "18446744073709551615",
       "18446744073709551615"},
      {__LINE__, Dec(false, 5, 19), "0.0000000000000000005", "0,0000000000000000005"},
  });
}

TEST(ValueTexts, GeneralDateTimeText) {
  const double ms = 1.0 / 86400000;
  // 0.6 ms after 23:59:59.999 rounds up to the next midnight, so the date moves to 1 June and the
  // time disappears.
  ExpectCases({
      {__LINE__, Date(DateTime{MakeDateTime(2016, 5, 31, 23, 59, 59, 999).days + 0.6 * ms}),
       "01/06/2016", "1.6.2016"},
      {__LINE__, Date(MakeDateTime(2016, 5, 31, 0, 0, 0, 1)), "31/05/2016 00:00:00",
       "31.5.2016 12:00:00 AM"},
      {__LINE__, Date(MakeDateTime(2016, 5, 31, 12, 0, 0)), "31/05/2016 12:00:00",
       "31.5.2016 12:00:00 PM"},
  });
}

TEST(ValueTexts, EmptyDecimalSeparatorFallsBackToFullStop) {
  FormatSettings s = SettingsP();
  s.decimal_separator = "";
  const ValueTexts texts(s);
  EXPECT_EQ(TextOf(texts, Float(12.5)), "12.5");
  EXPECT_EQ(TextOf(texts, Float(1.5e-20)), "1.5E-20");
  EXPECT_EQ(TextOf(texts, Dec(true, 7500, 4)), "-0.75");
}

// A separator of more than one byte (U+066B) sits between the digits whole.
TEST(ValueTexts, DecimalSeparatorOfSeveralBytes) {
  FormatSettings s = SettingsP();
  s.decimal_separator = "\xD9\xAB";
  const ValueTexts texts(s);
  // The literal is split after the separator because a hex escape takes in every hex digit that
  // follows, so an adjoining 5 would become part of \xAB.
  EXPECT_EQ(TextOf(texts, Float(12.5)),
            "12\xD9\xAB"
            "5");
  EXPECT_EQ(TextOf(texts, Float(-0.0125)),
            "-0\xD9\xAB"
            "0125");
  EXPECT_EQ(TextOf(texts, Float(-1.5e-20)),
            "-1\xD9\xAB"
            "5E-20");
  // A single significant digit has no fraction, so no separator may appear before the exponent.
  EXPECT_EQ(TextOf(texts, Float(2e20)), "2E20");
  EXPECT_EQ(TextOf(texts, Dec(true, 7500, 4)),
            "-0\xD9\xAB"
            "75");
  EXPECT_EQ(TextOf(texts, Dec(false, 1234567, 2)),
            "12345\xD9\xAB"
            "67");
  EXPECT_EQ(TextOf(texts, Dec(false, 5, 3)),
            "0\xD9\xAB"
            "005");
}

TEST(ValueTexts, ErrorsNameWhatIsWrong) {
  const FormatSettings s = SettingsP();
  const ValueTexts texts(s);
  std::string out;
  // Scale 20 is one past the largest scale that the exact decimal cases use, 19.
  EXPECT_THROW(texts.Append(Dec(false, 1, 20), &out), Error);
  EXPECT_THROW(texts.Append(Date(DateTime{1e9}), &out), Error);
  EXPECT_THROW(IntegerValue(Text("7")), Error);
  EXPECT_THROW(DateTimeValue(Integer(7)), Error);
  // Both failed appends must leave the output untouched, with no partial text.
  EXPECT_EQ(out, "");
}

TEST(ValueTexts, IntegerAndDateTimeValuesReadZeroForNull) {
  EXPECT_EQ(IntegerValue(Null(ColumnKind::kInteger)), 0);
  // Null is settled before the kind is checked: a null text reads as 0, while the non-null text
  // "7" throws.
  EXPECT_EQ(IntegerValue(Null(ColumnKind::kText)), 0);
  EXPECT_EQ(IntegerValue(Integer(-5)), -5);
  EXPECT_EQ(IntegerValue(Counter(9)), 9);
  EXPECT_EQ(DateTimeValue(Null(ColumnKind::kDateTime)).days, 0);
  EXPECT_EQ(DateTimeValue(Date(DateTime{42521.5})).days, 42521.5);
}

// The general number text computed independently: glibc's exact 18-digit
// rounding, then integer arithmetic for the 15-digit step and a plain layout.
// Writes into `text` (at least 40 bytes) and returns the length.
size_t ReferenceNumberText(double value, char* text) {
  char* out = text;
  // Negative zero compares equal to 0 too and gets no sign. Zero must leave here, because the loop
  // that strips trailing zeros would never end on it.
  if (value == 0) {
    *out++ = '0';
    return 1;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17e", std::fabs(value));  // d.ddddddddddddddddde-x
  // buf[0] is the first digit, buf[1] the point, buf[2] to buf[18] the other 17 digits and buf[19]
  // the "e", so the exponent with its sign starts at buf[20].
  uint64_t eighteen = static_cast<uint64_t>(buf[0] - '0');
  for (int i = 2; i < 19; ++i) eighteen = eighteen * 10 + static_cast<uint64_t>(buf[i] - '0');
  // Adding 1 turns the exponent into the number of digits before the decimal point: 12.5 prints as
  // 1.25e+01 and gives 2, and 0.0125 gives -1.
  int exponent = std::atoi(buf + 20) + 1;
  // Rounding starts from the 18 digits, not from the exact value: 628405658483078500 + 500,
  // divided by 1000, gives 628405658483079.
  uint64_t fifteen = (eighteen + 500) / 1000;  // half up at the 16th digit
  // A carry out of fifteen nines makes a 16th digit. For 999999999999999875 the division gives
  // 10^15, so the exponent must rise from 15 to 16; otherwise the text would be ten times too
  // small.
  if (fifteen == 1000000000000000ULL) {
    fifteen /= 10;
    ++exponent;
  }
  while (fifteen % 10 == 0) fifteen /= 10;
  char digits[24];
  const int count =
      std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(fifteen));
  if (value < 0) *out++ = '-';
  // The exponent form starts at 10^15 (exponent 16) and below 0.0001. 0.0001 itself has exponent
  // -3 and stays plain, while 0.00009 has -4 and becomes 9E-5.
  if (exponent > 15 || exponent < -3) {
    *out++ = digits[0];
    if (count > 1) out += std::sprintf(out, ".%s", digits + 1);
    return static_cast<size_t>(out - text + std::sprintf(out, "E%d", exponent - 1));
  }
  if (exponent <= 0) {
    out += std::sprintf(out, "0.");
    // Zeros between the point and the first significant digit: 0.0125 has exponent -1, so one zero
    // goes before 125.
    for (int i = 0; i < -exponent; ++i) *out++ = '0';
    return static_cast<size_t>(out - text + std::sprintf(out, "%s", digits));
  }
  // Stripped zeros of the whole part come back here: 100 is held as the digit 1 with exponent 3.
  // For 12.5 the loop writes 12 and the digit left over becomes the fraction.
  for (int i = 0; i < exponent; ++i) *out++ = i < count ? digits[i] : '0';
  if (count > exponent) out += std::sprintf(out, ".%s", digits + exponent);
  return static_cast<size_t>(out - text);
}

// AppendFloat against the reference for the values a family draws from its
// random stream with `check`.
using NumberFamily = std::function<void(std::mt19937_64&, const std::function<void(double)>&)>;

// Runs one family from one seed and returns how many values were compared, mismatches included,
// for the caller to hold against its minimum.
int CheckGeneralNumberTexts(const NumberFamily& family, uint64_t seed) {
  const FormatSettings s = SettingsP();
  const ValueTexts texts(s);
  std::mt19937_64 random(seed);
  std::string got;
  int checked = 0;
  int failures = 0;
  auto check = [&](double value) {
    // The reference cannot parse the text of an infinity or NaN. After ten failures the remaining
    // values are skipped, which keeps a broken formatter from flooding the log.
    if (!std::isfinite(value) || failures >= 10) return;
    // AppendFloat adds to the string, so the previous text has to go first.
    got.clear();
    texts.AppendFloat(value, &got);
    char expected[48];
    const size_t length = ReferenceNumberText(value, expected);
    if (got.size() != length || std::memcmp(got.data(), expected, length) != 0) {
      ADD_FAILURE() << std::hexfloat << value << " gave " << got << ", expected "
                    << std::string_view(expected, length);
      ++failures;
    }
    ++checked;
  };
  family(random, check);
  return checked;
}

// About one pattern in 2048 is an infinity or NaN and goes uncounted, some 122 of 250000, which is
// why these shards ask for only 247000 checks.
void AnyBitPatterns(std::mt19937_64& random, const std::function<void(double)>& check) {
  for (int i = 0; i < 250000; ++i) {
    // Every bit pattern equally likely: the whole exponent range, subnormals included.
    uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    check(value);
  }
}

void NearHalfTheSixteenthDigit(std::mt19937_64& random, const std::function<void(double)>& check) {
  std::uniform_int_distribution<int> small_exponent(-25, 25);
  std::uniform_int_distribution<uint64_t> decimal_digits(1, 999999999999999999ULL);
  for (int i = 0; i < 100000; ++i) {
    // Decimal-looking values with 16 to 18 digits sit on or near the half of
    // the 16th digit, where double rounding would show.
    const double value =
        static_cast<double>(decimal_digits(random)) * std::pow(10.0, small_exponent(random) - 17);
    check(value);
    // The neighbouring doubles on both sides are checked as well, so each draw makes three checks
    // and 100000 draws make 300000. Every value is positive and far below 1e300, so the second
    // call steps upwards.
    check(std::nextafter(value, 0.0));
    check(std::nextafter(value, 1e300));
  }
}

void FifteenDigits(std::mt19937_64& random, const std::function<void(double)>& check) {
  std::uniform_int_distribution<int> small_exponent(-25, 25);
  std::uniform_int_distribution<int64_t> short_digits(1, 999999999999999);
  // The divisor runs from 1 to 10^50, so the values fall on both sides of the 0.0001 and 10^15
  // limits.
  for (int i = 0; i < 100000; ++i) {
    // Values with at most 15 digits, written as a store would hold them.
    check(static_cast<double>(short_digits(random)) / std::pow(10.0, small_exponent(random) + 25));
  }
}

void WholeNumbers(std::mt19937_64& random, const std::function<void(double)>& check) {
  // Up to 2^53 in magnitude every whole number converts to double exactly.
  std::uniform_int_distribution<int64_t> any(-(int64_t{1} << 53), int64_t{1} << 53);
  std::uniform_int_distribution<int64_t> small(-100000, 100000);
  for (int i = 0; i < 50000; ++i) {
    // Quantities and counts, and whole numbers on both sides of 10^15.
    check(static_cast<double>(small(random)));
    check(static_cast<double>(any(random)));
    // These two straddle the switch between plain and exponent form, for either sign.
    check(1e15 + static_cast<double>(small(random)));
    check(-1e15 + static_cast<double>(small(random)));
  }
}

// 1,700,000 values in shards of a family and a seed each, run side by side.
struct NumberShard {
  // Becomes part of the test's name, so it must be unique among the shards and hold only
  // characters that GoogleTest accepts there.
  std::string name;
  NumberFamily family;
  uint64_t seed;
  // Equals the family's full number of checks, except where the family can draw values that are
  // not finite.
  int min_checks;
};

// GoogleTest finds this by argument-dependent lookup and prints the shard's name in its messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const NumberShard& shard, std::ostream* out) { *out << shard.name; }

class GeneralNumberText : public ::testing::TestWithParam<NumberShard> {};

std::string ShardName(const ::testing::TestParamInfo<NumberShard>& param) {
  return param.param.name;
}

// Shards of the same family differ only in their seed, which gives each its own stream of values.
INSTANTIATE_TEST_SUITE_P(
    Shards, GeneralNumberText,
    ::testing::Values(
        NumberShard{"AnyBitPattern1", AnyBitPatterns, 20160531, 247000},
        NumberShard{"AnyBitPattern2", AnyBitPatterns, 20160601, 247000},
        NumberShard{"AnyBitPattern3", AnyBitPatterns, 20160602, 247000},
        NumberShard{"AnyBitPattern4", AnyBitPatterns, 20160603, 247000},
        NumberShard{"NearHalfTheSixteenthDigit1", NearHalfTheSixteenthDigit, 20160531, 300000},
        NumberShard{"NearHalfTheSixteenthDigit2", NearHalfTheSixteenthDigit, 20160601, 300000},
        NumberShard{"FifteenDigits", FifteenDigits, 20160531, 100000},
        NumberShard{"WholeNumbers", WholeNumbers, 20160531, 200000}),
    ShardName);

// The mismatches themselves are reported inside the call; the count here catches a run that
// skipped values or stopped early.
TEST_P(GeneralNumberText, MatchesAnIndependentComputation) {
  EXPECT_GE(CheckGeneralNumberTexts(GetParam().family, GetParam().seed), GetParam().min_checks);
}

}  // namespace
}  // namespace vorta
