#include "base/format_settings.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <string>

#include "base/error.h"
#include "export/value_text.h"
#include "platform/clock.h"
#include "platform/locale_source.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using testing::ErrorOf;
using testing::TempDir;
using Fields = std::map<std::string, std::string>;

template <size_t N>
std::string Joined(const std::array<std::string, N>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

// Every field of the record under its name in a format-settings file, a list
// of names joined by commas, so that a case states the whole record.
Fields FieldsOf(const FormatSettings& s) {
  return {{"DecimalSeparator", s.decimal_separator},
          {"DateSeparator", s.date_separator},
          {"TimeSeparator", s.time_separator},
          {"ShortDateFormat", s.short_date_format},
          {"LongDateFormat", s.long_date_format},
          {"ShortTimeFormat", s.short_time_format},
          {"LongTimeFormat", s.long_time_format},
          {"TimeAMString", s.time_am_string},
          {"TimePMString", s.time_pm_string},
          {"ShortMonthNames", Joined(s.short_month_names)},
          {"LongMonthNames", Joined(s.long_month_names)},
          {"ShortDayNames", Joined(s.short_day_names)},
          {"LongDayNames", Joined(s.long_day_names)}};
}

// The fields of `s` that differ from the defaults.
Fields ChangedFields(const FormatSettings& s) {
  Fields changed;
  const Fields before = FieldsOf(FormatSettings{});
  for (const auto& [name, value] : FieldsOf(s)) {
    if (before.at(name) != value) changed[name] = value;
  }
  return changed;
}

TEST(FormatSettingsFromLocale, MissingItemsTakeTheDefaults) {
  const Fields defaults = {
      {"DecimalSeparator", "."},
      {"DateSeparator", "/"},
      {"TimeSeparator", ":"},
      {"ShortDateFormat", "m/d/yy"},
      {"LongDateFormat", "mmmm d, yyyy"},
      {"ShortTimeFormat", "h:mm AMPM"},
      {"LongTimeFormat", "h:mm:ss AMPM"},
      {"TimeAMString", "am"},
      {"TimePMString", "pm"},
      {"ShortMonthNames", "Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec"},
      {"LongMonthNames",
       "January,February,March,April,May,June,July,August,September,October,November,December"},
      {"ShortDayNames", "Sun,Mon,Tue,Wed,Thu,Fri,Sat"},
      {"LongDayNames", "Sunday,Monday,Tuesday,Wednesday,Thursday,Friday,Saturday"},
  };
  EXPECT_EQ(FieldsOf(FormatSettings{}), defaults);
  EXPECT_EQ(FieldsOf(FormatSettingsFromLocale(LocaleItems{})), defaults);
}

TEST(FormatSettingsFromLocale, SeparatorsOfOneCharacterOrEmpty) {
  struct Case {
    std::optional<std::string> item;
    std::string expected;
  } cases[] = {{",", ","}, {"", ""}, {"·", "·"}, {"ab", "."}, {std::nullopt, "."}};
  for (const Case& c : cases) {
    LocaleItems items;
    items.decimal_separator = c.item;
    items.date_separator = c.item;
    items.time_separator = c.item;
    const FormatSettings s = FormatSettingsFromLocale(items);
    const std::string date_default = c.expected == "." ? "/" : c.expected;
    const std::string time_default = c.expected == "." ? ":" : c.expected;
    EXPECT_EQ(s.decimal_separator, c.expected) << c.item.value_or("(missing)");
    EXPECT_EQ(s.date_separator, date_default) << c.item.value_or("(missing)");
    EXPECT_EQ(s.time_separator, time_default) << c.item.value_or("(missing)");
  }
}

TEST(FormatSettingsFromLocale, DatePatternsAreAdapted) {
  struct Case {
    int line;
    int calendar_type;
    bool cjk;
    std::optional<std::string> separator;
    std::string pattern;
    std::string expected;
  } cases[] = {
      {__LINE__, 1, false, ".", "d.M.yyyy", "d/M/yyyy"},
      {__LINE__, 1, false, ".", "dd.MM.yyyy'.x.'", "dd/MM/yyyy'.x.'"},
      {__LINE__, 1, false, "-", "yyyy-MM-dd gg", "yyyy/MM/dd gg"},
      {__LINE__, 1, false, "ab", "dd.MM.yyyy", "dd.MM.yyyy"},
      {__LINE__, 1, false, std::nullopt, "dd.MM.yyyy", "dd.MM.yyyy"},
      {__LINE__, 1, true, "/", "gg yyyy/M/d 'g'G", " yyyy/M/d 'g'"},
      {__LINE__, 4, false, "/", "gg y/yy/yyyy 'yy'", "ggg e/ee/eeee 'yy'"},
      {__LINE__, 3, true, ".", "gg yy.MM.dd", "ggg ee/MM/dd"},
  };
  for (const Case& c : cases) {
    LocaleItems items;
    items.calendar_type = c.calendar_type;
    items.cjk_language = c.cjk;
    items.date_separator = c.separator;
    items.short_date_format = c.pattern;
    items.long_date_format = c.pattern;
    const FormatSettings s = FormatSettingsFromLocale(items);
    EXPECT_EQ(s.short_date_format, c.expected) << "case at line " << c.line;
    EXPECT_EQ(s.long_date_format, c.expected) << "case at line " << c.line;
  }
}

TEST(FormatSettingsFromLocale, TimePatternsComeFromTheClockItems) {
  struct Case {
    std::optional<int> leading_zero, clock, marker_position;
    std::string short_time, long_time;
  } cases[] = {
      {0, 1, 0, "h:mm", "h:mm:ss"},
      {1, 1, 1, "hh:mm", "hh:mm:ss"},
      {0, 0, 0, "h:mm AMPM", "h:mm:ss AMPM"},
      {1, 0, 0, "hh:mm AMPM", "hh:mm:ss AMPM"},
      {0, 0, 1, "AMPM h:mm", "AMPM h:mm:ss"},
      {1, 0, 1, "AMPM hh:mm", "AMPM hh:mm:ss"},
      {std::nullopt, std::nullopt, std::nullopt, "h:mm AMPM", "h:mm:ss AMPM"},
  };
  for (const Case& c : cases) {
    LocaleItems items;
    items.time_leading_zero = c.leading_zero;
    items.time_clock = c.clock;
    items.time_marker_position = c.marker_position;
    const FormatSettings s = FormatSettingsFromLocale(items);
    EXPECT_EQ(s.short_time_format, c.short_time);
    EXPECT_EQ(s.long_time_format, c.long_time);
  }
}

TEST(FormatSettingsFromLocale, NamesAndAmPmStrings) {
  LocaleItems items;
  items.long_month_names[4] = "mayo";
  items.long_month_names[5] = "";  // empty: the default
  items.short_day_names[0] = "dom";
  items.time_am_string = "";  // an empty designator is the locale's own
  items.time_pm_string = "p. m.";
  EXPECT_EQ(ChangedFields(FormatSettingsFromLocale(items)),
            (Fields{{"LongMonthNames",
                     "January,February,March,April,mayo,June,July,August,September,October,"
                     "November,December"},
                    {"ShortDayNames", "dom,Mon,Tue,Wed,Thu,Fri,Sat"},
                    {"TimeAMString", ""},
                    {"TimePMString", "p. m."}}));
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ApplyFormatSettingsFile, EveryFieldCanBePinned) {
  // Each field's value as the file gives it (an empty one, a "=" in a value).
  const Fields pinned = {
      {"DecimalSeparator", ","},
      {"DateSeparator", ""},
      {"TimeSeparator", "."},
      {"ShortDateFormat", "d/M/yyyy"},
      {"LongDateFormat", "dddd, d 'de' mmmm="},
      {"ShortTimeFormat", "h:mm"},
      {"LongTimeFormat", "h:mm:ss AMPM"},
      {"TimeAMString", "a. m."},
      {"TimePMString", ""},
      {"ShortMonthNames", "ene,feb,mar,abr,may,jun,jul,ago,sep,oct,nov,dic"},
      {"LongMonthNames",
       "enero,febrero,marzo,abril,mayo,junio,julio,agosto,septiembre,octubre,noviembre,diciembre"},
      {"ShortDayNames", "dom,lun,mar,mié,jue,vie,sáb"},
      {"LongDayNames", "domingo,lunes,martes,miércoles,jueves,viernes,sábado"},
  };
  // A BOM, a comment, CR LF and bare LF line ends, a blank line, no line end last.
  std::string text = "\xEF\xBB\xBF# regional settings of the test machine\r\n\n";
  bool crlf = true;
  for (const auto& [name, value] : pinned) {
    text += name + "=" + value + (crlf ? "\r\n" : "\n");
    crlf = !crlf;
  }
  text.resize(text.find_last_not_of("\r\n") + 1);
  TempDir dir;
  WriteFile(dir / "f.txt", text);
  FormatSettings s;
  ApplyFormatSettingsFile(dir / "f.txt", &s);
  EXPECT_EQ(FieldsOf(s), pinned);
  const ValueTexts texts(s);
  std::string out;
  texts.AppendDateTime(MakeDateTime(2016, 5, 31, 13, 4, 5), &out);
  EXPECT_EQ(out, "3152016 1.04.05 ");
}

TEST(ApplyFormatSettingsFile, FieldsTheFileDoesNotNameAreKept) {
  TempDir dir;
  WriteFile(dir / "f.txt", "TimeSeparator=.\n");
  FormatSettings s;
  s.date_separator = "-";
  ApplyFormatSettingsFile(dir / "f.txt", &s);
  EXPECT_EQ(ChangedFields(s), (Fields{{"DateSeparator", "-"}, {"TimeSeparator", "."}}));
}

TEST(ApplyFormatSettingsFile, MalformedFilesAreErrorsNamingFileAndLine) {
  struct Case {
    int line;
    std::string text;
    std::string message_end;
  } cases[] = {
      {__LINE__, "DecimalSeparator=,\nDecimalSep=.\n", ", line 2: unknown field \"DecimalSep\""},
      {__LINE__, "# c\nDateSeparator\n", ", line 2: no \"=\" in \"DateSeparator\""},
      {__LINE__, " DateSeparator=/\n", ", line 1: unknown field \" DateSeparator\""},
      {__LINE__, "ShortMonthNames=a,b,c,d,e,f,g,h,i,j,k\n",
       ", line 1: ShortMonthNames needs 12 names separated by commas, not 11"},
      {__LINE__, "LongDayNames=a,b,c,d,e,f,g,h\n",
       ", line 1: LongDayNames needs 7 names separated by commas, not 8"},
      {__LINE__, "ShortDayNames=\n",
       ", line 1: ShortDayNames needs 7 names separated by commas, not 1"},
      {__LINE__, "TimeSeparator=::\n",
       ", line 1: TimeSeparator must be one character or empty, not \"::\""},
      {__LINE__, "TimeSeparator=:\n\nTimeSeparator=.\n",
       ", line 3: field TimeSeparator is named a second time"},
      {__LINE__, "TimeAMString=\xC3(\n", ", line 1: the value of TimeAMString is not valid UTF-8"},
      // Bytes of a binary file are shown escaped, never sent raw to a terminal.
      {__LINE__,
       std::string("\x7F"
                   "ELF\x02\x01\0\x1B[2J\xC2\x9B\xFF\n",
                   15),
       ", line 1: no \"=\" in \"\\x7FELF\\x02\\x01\\x00\\x1B[2J\\xC2\\x9B\\xFF\""},
      {__LINE__, "\xC3\xA9" + std::string(99, 'x') + "\n",  // a long line is cut at 80 characters
       ", line 1: no \"=\" in \"\xC3\xA9" + std::string(79, 'x') + "...\""},
      {__LINE__, "DateSeparator=\t\xC3\xA9\n",
       ", line 1: DateSeparator must be one character or empty, not \"\\x09\xC3\xA9\""},
      // An encoded surrogate (U+D800) is no character in UTF-8.
      {__LINE__, "TimeAMString=a\xED\xA0\x80\n",
       ", line 1: the value of TimeAMString is not valid UTF-8"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteFile(dir / "f.txt", c.text);
    FormatSettings s;
    EXPECT_EQ(ErrorOf([&] { ApplyFormatSettingsFile(dir / "f.txt", &s); }),
              "format settings file " + (dir / "f.txt") + std::string(c.message_end))
        << "case at line " << c.line;
    EXPECT_EQ(s.time_separator, ":") << "a malformed file changes nothing, line " << c.line;
  }
}

TEST(ApplyFormatSettingsFile, AFileOver64KiBOrOneThatNeverEndsIsRefused) {
  TempDir dir;
  const std::string comment_line = "# " + std::string(1021, 'c') + "\n";  // 1 KiB
  std::string text;
  for (int i = 0; i < 64; ++i) text += comment_line;
  WriteFile(dir / "f.txt", text);
  FormatSettings s;
  EXPECT_NO_THROW(ApplyFormatSettingsFile(dir / "f.txt", &s)) << "64 KiB exactly is accepted";
  WriteFile(dir / "f.txt", text + "#");
  std::vector<std::pair<std::string, std::string>> cases = {{dir / "f.txt", "larger than 64 KiB"}};
  // A device that never ends is no regular file: refused before a byte is read.
  if (testing::kSeparator == '/') cases.emplace_back("/dev/zero", "not a regular file");
  for (const auto& [path, reason] : cases) {
    EXPECT_EQ(ErrorOf([&] { ApplyFormatSettingsFile(path, &s); }),
              "format settings file " + path + ": " + reason);
  }
}

TEST(ApplyFormatSettingsFile, AMissingFileIsAnError) {
  TempDir dir;
  FormatSettings s;
  const std::string message = ErrorOf([&] { ApplyFormatSettingsFile(dir / "none.txt", &s); });
  EXPECT_EQ(message.rfind("format settings file " + (dir / "none.txt") + ": ", 0), 0u) << message;
  EXPECT_NE(message.find(testing::kSystemTexts.no_file), std::string::npos) << message;
}

TEST(LoadFormatSettings, PinsTheFileOverTheLocale) {
  TempDir dir;
  WriteFile(dir / "f.txt", "DecimalSeparator=,\nShortDateFormat=yyyy.mm.dd\n");
  const FormatSettings s = LoadFormatSettings(dir / "f.txt");
  EXPECT_EQ(s.decimal_separator, ",");
  EXPECT_EQ(s.short_date_format, "yyyy.mm.dd");
  EXPECT_NO_THROW(LoadFormatSettings(""));
  EXPECT_THROW(LoadFormatSettings(dir / "none.txt"), Error);
}

}  // namespace
}  // namespace vorta
