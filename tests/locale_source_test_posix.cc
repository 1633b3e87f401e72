// The POSIX locale source against real locales. The build generates the
// locales of the table with localedef into the folder VORTA_TEST_LOCALES
// (scripts/make-test-locales.sh); newlocale finds them through LOCPATH.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "base/date_time.h"
#include "base/date_time_format.h"
#include "base/format_settings.h"
#include "platform/locale_source.h"

namespace vorta {
namespace {

TEST(PatternFromStrftime, ConvertsDateFormats) {
  struct Case {
    std::string_view format;
    std::optional<std::string> expected;
  } cases[] = {
      {"%d.%m.%Y", "dd.MM.yyyy"},
      {"%m/%d/%y", "MM/dd/yy"},
      {"%D", "MM/dd/yy"},
      {"%F", "yyyy-MM-dd"},
      {"%-d/%-m/%Y", "d/M/yyyy"},
      {"%e de %B de %Y", "d 'de' MMMM 'de' yyyy"},
      {"%a %b %e", "ddd MMM d"},
      {"%Y年%m月%d日", "yyyy年MM月dd日"},
      {"%d'%m\"%y", "dd\"'\"MM'\"'yy"},
      {"%Ey %Od", "yy dd"},
      {"%T %-I%p", "HH:nn:ss hAMPM"},
      {"100%%", "100%"},
      {"%j", std::nullopt},
      {"%d %", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PatternFromStrftime(c.format), c.expected) << c.format;
}

TEST(ReadLocaleItems, ReadsTheCLocaleWithoutTouchingTheGlobalOne) {
  const std::string global_before = std::setlocale(LC_ALL, nullptr);
  for (const std::string name : {"C", "C.UTF-8", "xx_NOWHERE.bogus"}) {
    const FormatSettings s = FormatSettingsFromLocale(ReadLocaleItems(name));
    EXPECT_EQ(s.decimal_separator, ".") << name;
    EXPECT_EQ(s.date_separator, "/") << name;
    EXPECT_EQ(s.time_separator, ":") << name;
    EXPECT_EQ(s.short_date_format, "MM/dd/yy") << name;
    EXPECT_EQ(s.long_time_format, "hh:mm:ss") << name;
    EXPECT_EQ(s.time_pm_string, "PM") << name;
    EXPECT_EQ(s.long_month_names[11], "December") << name;
    EXPECT_EQ(s.short_day_names[6], "Sat") << name;
  }
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), global_before);
}

// The time separator is the text between hour and minute only where it also
// stands between minute and second; units after each field are no separator.
TEST(ReadTimeFormat, UnitsAfterTheFieldsAreNoTimeSeparator) {
  struct Case {
    int line;
    std::string_view format;
    std::string separator;
  } cases[] = {
      {__LINE__, "%H:%M:%S", ":"},       {__LINE__, "%H.%M.%S", "."},
      {__LINE__, "%I:%M:%S %p", ":"},    {__LINE__, "kl. %H.%M %z", "."},
      {__LINE__, "%H%M%S", ""},          {__LINE__, "%H時%M分%S秒", ":"},
      {__LINE__, "%H시 %M분 %S초", ":"}, {__LINE__, "%H時%M分", ":"},
      {__LINE__, "%H:%M.%S", ":"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSettingsFromLocale(TimeItemsFromStrftime(c.format)).time_separator, c.separator)
        << "line " << c.line;
  }
}

// What each generated locale says, as the format-settings record holds it.
struct LocaleCase {
  std::string_view name;
  std::string decimal, date, time, short_date, long_time, am, pm;
  std::string jan_short, may_long, sunday_short, monday_long;
  std::string time_text;  // 19:09:11 written with the long time pattern
};

const LocaleCase kLocales[] = {
    {"es_MX", ".", "/", ":", "dd/MM/yy", "hh:mm:ss", "", "", "ene", "mayo", "dom", "lunes",
     "19:09:11"},
    {"de_DE", ",", ".", ":", "dd/MM/yyyy", "hh:mm:ss", "", "", "Jan", "Mai", "So", "Montag",
     "19:09:11"},
    {"fr_FR", ",", "/", ":", "dd/MM/yyyy", "hh:mm:ss", "", "", "janv.", "mai", "dim.", "lundi",
     "19:09:11"},
    {"en_US", ".", "/", ":", "MM/dd/yyyy", "hh:mm:ss AMPM", "AM", "PM", "Jan", "May", "Sun",
     "Monday", "07:09:11 PM"},
    {"ja_JP", ".", "/", ":", "yyyy年MM月dd日", "hh:mm:ss", "午前", "午後", " 1月", "5月", "日",
     "月曜日", "19:09:11"},
    {"zh_CN", ".", "/", ":", "yyyy年MM月dd日", "hh:mm:ss", "上午", "下午", "1月", "五月", "日",
     "星期一", "19:09:11"},
    {"ko_KR", ".", "/", ":", "yyyy년 MM월 dd일", "hh:mm:ss", "오전", "오후", " 1월", "5월", "일",
     "월요일", "19:09:11"},
};

TEST(ReadLocaleItems, GivesWhatEachGeneratedLocaleSays) {
  setenv("LOCPATH", VORTA_TEST_LOCALES, 1);
  for (const LocaleCase& c : kLocales) {
    const std::string name = std::string(c.name) + ".UTF-8";
    const FormatSettings s = FormatSettingsFromLocale(ReadLocaleItems(name));
    EXPECT_EQ(s.decimal_separator, c.decimal) << name;
    EXPECT_EQ(s.date_separator, c.date) << name;
    EXPECT_EQ(s.time_separator, c.time) << name;
    EXPECT_EQ(s.short_date_format, c.short_date) << name;
    EXPECT_EQ(s.long_time_format, c.long_time) << name;
    EXPECT_EQ(s.time_am_string, c.am) << name;
    EXPECT_EQ(s.time_pm_string, c.pm) << name;
    EXPECT_EQ(s.short_month_names[0], c.jan_short) << name;
    EXPECT_EQ(s.long_month_names[4], c.may_long) << name;
    EXPECT_EQ(s.short_day_names[0], c.sunday_short) << name;
    EXPECT_EQ(s.long_day_names[1], c.monday_long) << name;
    EXPECT_EQ(DateTimePattern("tt", s).Format(MakeDateTime(2016, 5, 31, 19, 9, 11)), c.time_text)
        << name;
  }
  unsetenv("LOCPATH");
}

}  // namespace
}  // namespace vorta
