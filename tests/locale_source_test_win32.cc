// The Windows locale source against the regional settings of the thread. The
// expected texts are those of Wine's locale data, where the tests run; Windows'
// own data differ in places (es-MX's short date is dd/MM/yyyy there).
#include <windows.h>

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "base/date_time_format.h"
#include "base/format_settings.h"
#include "platform/locale_source.h"

namespace vorta {
namespace {

struct LocaleCase {
  const wchar_t* name;
  std::string decimal, date, time, short_date, long_date, long_time, am, pm;
  std::string jan_short, may_long, sunday_short, monday_long;
  std::string time_text;  // 19:09:11 written with the long time pattern
};

const LocaleCase kLocales[] = {
    {L"es-MX", ".", "/", ":", "d/M/yyyy", "dddd, d 'de' MMMM 'de' yyyy", "hh:mm:ss", "a.\u202Fm.",
     "p.\u202Fm.", "ene", "mayo", "dom", "lunes", "19:09:11"},
    {L"de-DE", ",", ".", ":", "d/M/yyyy", "dddd, d/ MMMM yyyy", "hh:mm:ss", "AM", "PM", "Jan",
     "Mai", "So.", "Montag", "19:09:11"},
    {L"fr-FR", ",", "/", ":", "dd/MM/yyyy", "dddd d MMMM yyyy", "hh:mm:ss", "AM", "PM", "janv.",
     "mai", "dim.", "lundi", "19:09:11"},
    {L"en-US", ".", "/", ":", "M/d/yyyy", "dddd, MMMM d, yyyy", "h:mm:ss AMPM", "AM", "PM", "Jan",
     "May", "Sun", "Monday", "7:09:11 PM"},
    {L"ja-JP", ".", "/", ":", "yyyy/M/d", "yyyy年M月d日dddd", "h:mm:ss", "午前", "午後", "1月",
     "5月", "日", "月曜日", "19:09:11"},
    {L"zh-CN", ".", "/", ":", "yyyy/M/d", "yyyy年M月d日dddd", "hh:mm:ss", "上午", "下午", "1月",
     "五月", "周日", "星期一", "19:09:11"},
    {L"ko-KR", ".", "/", ":", "yyyy. M. d.", "yyyy년 M월 d일 dddd", "AMPM h:mm:ss", "AM", "PM",
     "1월", "5월", "일", "월요일", "PM 7:09:11"},
};

// Sets the thread's locale for the life of the object.
class ThreadLocale {
 public:
  explicit ThreadLocale(const wchar_t* name) : before_(GetThreadLocale()) {
    ok_ = SetThreadLocale(LocaleNameToLCID(name, 0)) != 0;
  }
  ~ThreadLocale() { SetThreadLocale(before_); }
  bool ok() const { return ok_; }

 private:
  LCID before_;
  bool ok_ = false;
};

TEST(ReadLocaleItems, ReadsTheRegionalSettingsOfTheThread) {
  for (const LocaleCase& c : kLocales) {
    const ThreadLocale locale(c.name);
    ASSERT_TRUE(locale.ok());
    const std::string name(c.name, c.name + wcslen(c.name));
    const FormatSettings s = LoadFormatSettings("");
    EXPECT_EQ(s.decimal_separator, c.decimal) << name;
    EXPECT_EQ(s.date_separator, c.date) << name;
    EXPECT_EQ(s.time_separator, c.time) << name;
    EXPECT_EQ(s.short_date_format, c.short_date) << name;
    EXPECT_EQ(s.long_date_format, c.long_date) << name;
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
}

TEST(ReadLocaleItems, ANamedLocaleIsReadWithoutTheThreadsOne) {
  const ThreadLocale locale(L"en-US");
  const FormatSettings s = FormatSettingsFromLocale(ReadLocaleItems("de-DE"));
  EXPECT_EQ(s.decimal_separator, ",");
  EXPECT_EQ(s.long_month_names[4], "Mai");
  EXPECT_EQ(FormatSettingsFromLocale(ReadLocaleItems("")).decimal_separator, ".");
}

}  // namespace
}  // namespace vorta
