// The POSIX locale source against real locales. The build generates the
// locales of the table with localedef into the folder VORTA_TEST_LOCALES
// (scripts/make-test-locales.sh); newlocale finds them through LOCPATH.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/format_settings.h"
#include "platform/locale_source.h"
#include "tests/locale_source_test.h"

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

}  // namespace

// The locales the build generates, and locales that are not installed, which
// read as the C locale. POSIX locales have no long date format: the record's
// default stands.
std::span<const LocaleCase> PlatformLocales() {
  static const LocaleCase kLocales[] = {
      {"C", ".", "/", ":", "MM/dd/yy", "mmmm d, yyyy", "hh:mm:ss", "AM", "PM", "Jan", "May", "Sun",
       "Monday", "19:09:11"},
      {"C.UTF-8", ".", "/", ":", "MM/dd/yy", "mmmm d, yyyy", "hh:mm:ss", "AM", "PM", "Jan", "May",
       "Sun", "Monday", "19:09:11"},
      {"xx_NOWHERE.bogus", ".", "/", ":", "MM/dd/yy", "mmmm d, yyyy", "hh:mm:ss", "AM", "PM", "Jan",
       "May", "Sun", "Monday", "19:09:11"},
      {"es_MX.UTF-8", ".", "/", ":", "dd/MM/yy", "mmmm d, yyyy", "hh:mm:ss", "", "", "ene", "mayo",
       "dom", "lunes", "19:09:11"},
      {"de_DE.UTF-8", ",", ".", ":", "dd/MM/yyyy", "mmmm d, yyyy", "hh:mm:ss", "", "", "Jan", "Mai",
       "So", "Montag", "19:09:11"},
      {"fr_FR.UTF-8", ",", "/", ":", "dd/MM/yyyy", "mmmm d, yyyy", "hh:mm:ss", "", "", "janv.",
       "mai", "dim.", "lundi", "19:09:11"},
      {"en_US.UTF-8", ".", "/", ":", "MM/dd/yyyy", "mmmm d, yyyy", "hh:mm:ss AMPM", "AM", "PM",
       "Jan", "May", "Sun", "Monday", "07:09:11 PM"},
      {"ja_JP.UTF-8", ".", "/", ":", "yyyy年MM月dd日", "mmmm d, yyyy", "hh:mm:ss", "午前", "午後",
       " 1月", "5月", "日", "月曜日", "19:09:11"},
      {"zh_CN.UTF-8", ".", "/", ":", "yyyy年MM月dd日", "mmmm d, yyyy", "hh:mm:ss", "上午", "下午",
       "1月", "五月", "日", "星期一", "19:09:11"},
      {"ko_KR.UTF-8", ".", "/", ":", "yyyy년 MM월 dd일", "mmmm d, yyyy", "hh:mm:ss", "오전", "오후",
       " 1월", "5월", "일", "월요일", "19:09:11"},
  };
  return kLocales;
}

// newlocale finds the generated locales through LOCPATH.
FormatSettings ReadPlatformLocale(const std::string& name) {
  setenv("LOCPATH", VORTA_TEST_LOCALES, 1);
  FormatSettings settings = FormatSettingsFromLocale(ReadLocaleItems(name));
  unsetenv("LOCPATH");
  return settings;
}

}  // namespace vorta
