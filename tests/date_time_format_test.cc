#include "base/date_time_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>

#include "base/date_time.h"
#include "base/error.h"
#include "platform/clock.h"
#include "tests/format_fixtures.h"

namespace vorta {
namespace {

using testing::SettingsP;

// Other separators and a 12-hour clock: the fixed patterns must not follow them
// except for "/" and ":".
FormatSettings SettingsOther() {
  FormatSettings s;
  s.decimal_separator = ",";
  s.date_separator = "-";
  s.time_separator = ".";
  s.short_date_format = "d/M/yy";
  s.short_time_format = "h:mm AMPM";
  s.long_time_format = "AMPM h:mm:ss";
  s.time_am_string = "vorm.";
  s.time_pm_string = "nachm.";
  return s;
}

struct PatternCase {
  int line;
  std::string_view pattern;
  DateTime when;
  std::string_view expected;
};

const DateTime kSample = MakeDateTime(2016, 5, 31, 13, 4, 5, 7);  // a Tuesday
const DateTime kMorning = MakeDateTime(2016, 1, 2, 3, 4, 5, 6);   // a Saturday
const DateTime kMidnight = MakeDateTime(2016, 1, 2);              // 00:00:00.000
const DateTime kNoon = MakeDateTime(2016, 1, 2, 12, 30);          // 12 on both clocks
const DateTime kAfternoon = MakeDateTime(2016, 1, 2, 15, 9);      // 15:09:00

void ExpectCases(const FormatSettings& settings, std::initializer_list<PatternCase> cases) {
  for (const PatternCase& c : cases) {
    EXPECT_EQ(DateTimePattern(c.pattern, settings).Format(c.when), c.expected)
        << "case at line " << c.line << ", pattern \"" << c.pattern << "\"";
  }
}

TEST(DateTimePattern, FixedPatternsGiveTheSystemTexts) {
  ExpectCases(SettingsP(), {
                               {__LINE__, kStampPattern, kSample, "31052016130405007"},
                               {__LINE__, kLogPrefixPattern, kSample, "31/May/2016 13:04"},
                               {__LINE__, kSalesDatePattern, kSample, "2016-05-31 13:04:05"},
                               {__LINE__, kStampPattern, kMorning, "02012016030405006"},
                               {__LINE__, kLogPrefixPattern, kAfternoon, "02/Jan/2016 15:09"},
                           });
}

TEST(DateTimePattern, FixedPatternsKeepA24HourClockUnderOtherSettings) {
  ExpectCases(SettingsOther(), {
                                   {__LINE__, kStampPattern, kSample, "31052016130405007"},
                                   {__LINE__, kStampPattern, kMorning, "02012016030405006"},
                                   {__LINE__, kLogPrefixPattern, kAfternoon, "02-Jan-2016 15.09"},
                                   {__LINE__, kSalesDatePattern, kMorning, "2016-01-02 03.04.05"},
                                   {__LINE__, kSalesDatePattern, kSample, "2016-05-31 13.04.05"},
                               });
}

TEST(DateTimePattern, LogPrefixWithAHyphenAsDateSeparator) {
  FormatSettings s = SettingsOther();
  s.time_separator = ":";
  EXPECT_EQ(DateTimePattern(kLogPrefixPattern, s).Format(kAfternoon), "02-Jan-2016 15:09");
}

TEST(DateTimePattern, EveryTokenOfTheTable) {
  ExpectCases(SettingsP(),
              {
                  {__LINE__, "d|dd|ddd|dddd", kMorning, "2|02|Sat|Saturday"},
                  {__LINE__, "ddddd", kSample, "31/05/2016"},
                  {__LINE__, "dddddd|ddddddd", kSample,
                   "Tuesday, 31 de May de 2016|Tuesday, 31 de May de 2016"},
                  {__LINE__, "m|mm|mmm|mmmm|mmmmm", kMorning, "1|01|Jan|January|January"},
                  {__LINE__, "y|yy|yyy|yyyy|yyyyy", kMorning, "16|16|2016|2016|2016"},
                  {__LINE__, "h|hh|hhh", kMorning, "3|03|03"},
                  {__LINE__, "n|nn|nnn", kMorning, "4|04|04"},
                  {__LINE__, "s|ss|sss", kMorning, "5|05|05"},
                  {__LINE__, "z|zz|zzz|zzzz", kMorning, "6|06|006|006"},
                  {__LINE__, "z|zz|zzz", MakeDateTime(2016, 1, 2, 0, 0, 0, 123), "123|123|123"},
                  {__LINE__, "t|tt|ttt", kMorning, "03:04|03:04:05|03:04:05"},
                  {__LINE__, "c", kMorning, "02/01/2016 03:04:05"},
                  {__LINE__, "c", kMidnight, "02/01/2016"},
                  {__LINE__, "c|c", kMidnight, "02/01/2016|02/01/2016"},
                  {__LINE__, "/:", kMorning, "/:"},
                  {__LINE__, "yyyy-mm-dd", kMorning, "2016-01-02"},
                  {__LINE__, "xyz#é€1", kMorning, "x166#é€1"},
              });
}

TEST(DateTimePattern, AmPmFormsAndDayNamesAtA) {
  ExpectCases(SettingsP(), {
                               {__LINE__, "am/pm|AM/PM|Am/pM", kMorning, "am|AM|Am"},
                               {__LINE__, "am/pm|AM/PM|Am/pM", kAfternoon, "pm|PM|pM"},
                               {__LINE__, "a/p|A/P", kMorning, "a|A"},
                               {__LINE__, "a/p|A/P", kNoon, "p|P"},
                               {__LINE__, "ampm|AMPM|aMpM", kMorning, "AM|AM|AM"},
                               {__LINE__, "ampm", kNoon, "PM"},
                               {__LINE__, "aaaa|AAA|aaaaa", kMorning, "Saturday|Sat|Saturdaya"},
                               {__LINE__, "a|A|ax|a/x", kMorning, "a|A|ax|a/x"},
                           });
}

TEST(DateTimePattern, QuotedTextIsWrittenUnchanged) {
  ExpectCases(SettingsOther(), {
                                   {__LINE__, "\"dd/mm\"dd", kMorning, "dd/mm02"},
                                   {__LINE__, "'h:nn' h", kMorning, "h:nn 3"},
                                   {__LINE__, "d'\"'d", kMorning, "2\"2"},
                                   {__LINE__, "d\"'\"d", kMorning, "2'2"},
                                   {__LINE__, "d'yyyy/", kMorning, "2yyyy/"},
                                   {__LINE__, "d''d", kMorning, "22"},
                               });
}

TEST(DateTimePattern, LettersAreFoldedAndRunsEndAtACaseChange) {
  ExpectCases(SettingsP(), {
                               {__LINE__, "DD/MM/YYYY", kMorning, "02/01/2016"},
                               {__LINE__, "Dd|dD|dD", kMorning, "22|22|22"},
                               {__LINE__, "Mm", kMorning, "11"},
                               {__LINE__, "hH", kAfternoon, "1515"},
                               {__LINE__, "ZZZ|SS|NN", kMorning, "006|05|04"},
                           });
}

TEST(DateTimePattern, MinutesAfterHours) {
  ExpectCases(SettingsP(), {
                               {__LINE__, "hh:mm", kAfternoon, "15:09"},
                               {__LINE__, "HH:MM", kAfternoon, "15:09"},
                               {__LINE__, "hh:mm:mm", kAfternoon, "15:09:01"},
                               {__LINE__, "h m", kAfternoon, "15 9"},
                               {__LINE__, "h mmmm", kAfternoon, "15 09"},
                               {__LINE__, "h mmm", kAfternoon, "15 09"},
                               {__LINE__, "h 'x' m", kAfternoon, "15 x 9"},
                               {__LINE__, "h2-.m", kAfternoon, "152-.9"},
                               {__LINE__, "h x m", kAfternoon, "15 x 1"},
                               {__LINE__, "h nn m", kAfternoon, "15 09 1"},
                               {__LINE__, "m h", kAfternoon, "1 15"},
                               // Non-ASCII letters do not count; a character outside the BMP
                               // leaves no letter before.
                               {__LINE__, "hém", kAfternoon, "15é9"},
                               {__LINE__, "h😀m", kAfternoon, "15😀1"},
                               {__LINE__, "h😀hm", kAfternoon, "15😀159"},
                               // An embedded pattern counts as its token letter.
                               {__LINE__, "t m", kAfternoon, "15:09 1"},
                           });
}

TEST(DateTimePattern, TwelveHourClockDetection) {
  const DateTime late = MakeDateTime(2016, 1, 2, 23, 5);
  const DateTime zero = MakeDateTime(2016, 1, 2, 0, 5);
  ExpectCases(SettingsP(), {
                               {__LINE__, "h am/pm", late, "11 pm"},
                               {__LINE__, "hh am/pm", zero, "12 am"},
                               {__LINE__, "h a/p", kNoon, "12 p"},
                               {__LINE__, "h AMPM", kAfternoon, "3 PM"},
                               {__LINE__, "AMPM h", kAfternoon, "PM 3"},
                               {__LINE__, "am/pm d h", kAfternoon, "pm 2 3"},
                               // The first a after the hour decides; a further h stops the search.
                               {__LINE__, "h aaaa am/pm", kAfternoon, "15 Saturday pm"},
                               {__LINE__, "h a am/pm", kAfternoon, "15 a pm"},
                               {__LINE__, "h h am/pm", kAfternoon, "15 3 pm"},
                               {__LINE__, "h 'am/pm'", kAfternoon, "15 am/pm"},
                               {__LINE__, "h \"h\" am/pm", kAfternoon, "3 h pm"},
                               {__LINE__, "h 'am/pm", kAfternoon, "15 am/pm"},
                               // Embedded patterns look only inside themselves.
                               {__LINE__, "ampm tt", kAfternoon, "PM 15:09:00"},
                           });
}

TEST(DateTimePattern, EmbeddedPatternInsideAnEmbeddedOneWritesNothing) {
  FormatSettings s = SettingsP();
  s.short_date_format = "dd/mm/yy[t][c][ddddd][dddddd][tt]";
  s.long_time_format = "hh:nn:ss[t]";
  ExpectCases(s, {
                     {__LINE__, "ddddd", kMorning, "02/01/16[][][][][]"},
                     {__LINE__, "tt", kMorning, "03:04:05[]"},
                     {__LINE__, "c", kMorning, "02/01/16[][][][][] 03:04:05[]"},
                     {__LINE__, "cx", kMidnight, "02/01/16[][][][][]x"},
                     {__LINE__, "cx", kMorning, "02/01/16[][][][][] 03:04:05[]x"},
                 });
}

TEST(DateTimePattern, EmptySeparatorsWriteNothing) {
  FormatSettings s = SettingsP();
  s.date_separator = "";
  s.time_separator = "";
  ExpectCases(s, {{__LINE__, kLogPrefixPattern, kAfternoon, "02Jan2016 1509"},
                  {__LINE__, kSalesDatePattern, kMorning, "2016-01-02 030405"}});
}

TEST(DateTimePattern, EraTokensWriteTheGregorianYearAndEra) {
  ExpectCases(SettingsP(),
              {
                  {__LINE__, "e|ee|eeee|g|gg|ggg", kMorning, "2016|2016|2016|A.D.|A.D.|A.D."},
                  // The first years of the range: no padding to four digits.
                  {__LINE__, "e|ee|yyyy", MakeDateTime(105, 3, 1), "105|105|0105"},
              });
}

TEST(DateTimePattern, RoundsToTheMillisecondAndCarriesIntoTheNextDay) {
  const double ms = 1.0 / 86400000;
  ExpectCases(
      SettingsP(),
      {
          {__LINE__, "c", DateTime{MakeDateTime(2016, 5, 31).days + 1 - 0.4 * ms}, "01/06/2016"},
          {__LINE__, "c", DateTime{MakeDateTime(2016, 5, 31).days + 1 - 0.6 * ms},
           "31/05/2016 23:59:59"},
          {__LINE__, "hh:nn:ss.zzz", DateTime{MakeDateTime(2016, 5, 31).days + 1 - 0.6 * ms},
           "23:59:59.999"},
          {__LINE__, "c", MakeDateTime(2016, 5, 31, 0, 0, 0, 1), "31/05/2016 00:00:00"},
          {__LINE__, "ddd c", MakeDateTime(2016, 12, 31, 23, 59, 59, 999),
           "Sat 31/12/2016 23:59:59"},
          {__LINE__, "yyyy-mm-dd hh:nn:ss.zzz", DateTime{0}, "1899-12-30 00:00:00.000"},
          // Before 1899-12-30 the fraction still counts forward from midnight.
          {__LINE__, "yyyy-mm-dd hh:nn ddd", DateTime{-1.25}, "1899-12-29 06:00 Fri"},
          {__LINE__, "yyyy-mm-dd hh:nn", DateTime{-0.5}, "1899-12-30 12:00"},
          {__LINE__, "yyyy-mm-dd hh:nn:ss.zzz", DateTime{-1 - (1 - 0.3 * ms)},
           "1899-12-30 00:00:00.000"},
          {__LINE__, "yyyy-mm-dd ddd", MakeDateTime(100, 1, 1), "0100-01-01 Fri"},
          // The first day's last instant rounds into the second day.
          {__LINE__, "yyyy-mm-dd hh:nn", DateTime{MakeDateTime(100, 1, 1).days - (1 - 0.4 * ms)},
           "0100-01-02 00:00"},
          {__LINE__, "yyyy-mm-dd ddd", MakeDateTime(9999, 12, 31, 23, 59, 59, 999),
           "9999-12-31 Fri"},
          {__LINE__, "yyyy-mm-dd ddd", MakeDateTime(2000, 2, 29), "2000-02-29 Tue"},
      });
}

// A compiled pattern keeps what it writes: the settings record may go and the
// pattern may move.
TEST(DateTimePattern, NeedsNoSettingsRecordOnceCompiled) {
  std::optional<DateTimePattern> compiled;
  {
    FormatSettings settings;
    settings.long_day_names[2] = "martes";
    settings.short_month_names[2] = "mar";
    compiled.emplace("dddd d mmm", settings);
  }
  const DateTimePattern moved = std::move(*compiled);
  compiled.reset();
  EXPECT_EQ(moved.Format(MakeDateTime(2017, 3, 7)), "martes 7 mar");
}

// The range is the one the database layers read (IsInDateRange): years 100 to
// 9999, as the stores' database engine holds them.
TEST(DateTimePattern, ValuesOutsideTheYears100To9999AreErrors) {
  const DateTimePattern pattern("c", SettingsP());
  const double out_of_range[] = {
      MakeDateTime(100, 1, 1).days - 1,  // 0099-12-31
      MakeDateTime(99, 12, 31, 23, 59, 59, 999).days,
      MakeDateTime(1, 1, 1).days,
      MakeDateTime(9999, 12, 31).days + 1,
      MakeDateTime(9999, 12, 31).days + 1 - 0.1 / 86400000,  // rounds into the year 10000
      1e300,
      std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  for (double days : out_of_range) {
    EXPECT_THROW(pattern.Format(DateTime{days}), Error) << days;
    EXPECT_FALSE(IsInDateRange(DateTime{days})) << days;
  }
  try {
    pattern.Format(DateTime{-657435});
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "date-time: -657435 days since 1899-12-30 is not a date of the years 100 to 9999");
  }
}

// The millisecond of a day fraction computed exactly: fraction = m * 2^-k.
int64_t ExactMillis(double fraction) {
  int exponent = 0;
  const double mantissa = std::frexp(fraction, &exponent);  // fraction = mantissa * 2^exponent
  const auto m = static_cast<uint64_t>(std::ldexp(mantissa, 53));
  const int shift = 53 - exponent;  // fraction = m / 2^shift, shift >= 53
  if (shift >= 120) return 0;
  // m x 86400000 + 2^(shift-1), then >> shift, in 32-bit pieces so that every
  // target has the integer types: m below 2^53 gives a product below 2^80.
  const uint64_t low = (m & 0xffffffffu) * 86400000u;  // below 2^59
  const uint64_t high = (m >> 32) * 86400000u;         // below 2^48, worth 2^32 each
  uint64_t sum_low = low + (high << 32);
  uint64_t sum_high = (high >> 32) + (sum_low < low ? 1 : 0);
  const uint64_t half_low = shift - 1 < 64 ? uint64_t{1} << (shift - 1) : 0;
  const uint64_t half_high = shift - 1 >= 64 ? uint64_t{1} << (shift - 1 - 64) : 0;
  sum_low += half_low;
  sum_high += half_high + (sum_low < half_low ? 1 : 0);
  if (shift >= 64) return static_cast<int64_t>(sum_high >> (shift - 64));
  return static_cast<int64_t>((sum_low >> shift) | (sum_high << (64 - shift)));
}

TEST(DateTimePattern, MillisecondRoundingIsExactNearTheHalf) {
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<int64_t> millis(0, 86400000 - 1);
  const double base = MakeDateTime(2016, 1, 1).days;
  for (int i = 0; i < 20000; ++i) {
    double fraction = (static_cast<double>(millis(random)) + 0.5) / 86400000;
    fraction = std::nextafter(fraction, (i % 2) ? 0.0 : 1.0);
    for (int step = 0; step < 3; ++step, fraction = std::nextafter(fraction, 1.0)) {
      const int64_t exact = ExactMillis(fraction);
      const DateTimeParts parts = SplitDateTime(DateTime{base + fraction});
      // base + fraction is itself rounded; compare against the fraction it kept.
      const int64_t expected = ExactMillis((base + fraction) - base);
      const int64_t got = ((parts.hour * 60 + parts.minute) * 60 + parts.second) * 1000 +
                          parts.millisecond + (parts.day == 2 ? 86400000 : 0);
      ASSERT_EQ(got, expected) << "fraction " << fraction << " exact " << exact;
      const DateTimeParts small = SplitDateTime(DateTime{fraction});
      ASSERT_EQ(((small.hour * 60 + small.minute) * 60 + small.second) * 1000 + small.millisecond +
                    (small.day == 31 ? 86400000 : 0),
                exact);
    }
  }
}

}  // namespace
}  // namespace vorta
