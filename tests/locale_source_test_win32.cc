// The Windows locale source against the regional settings of the thread. The
// expected texts are those of Wine's locale data, where the tests run; Windows'
// own data differ in places (es-MX's short date is dd/MM/yyyy there).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/format_settings.h"
#include "platform/locale_source.h"
#include "tests/locale_source_test.h"

namespace vorta {
namespace {

// Sets the thread's locale for the life of the object.
class ThreadLocale {
 public:
  explicit ThreadLocale(const std::string& name) : before_(GetThreadLocale()) {
    const std::wstring wide(name.begin(), name.end());
    ok_ = SetThreadLocale(LocaleNameToLCID(wide.c_str(), 0)) != 0;
  }
  ~ThreadLocale() { SetThreadLocale(before_); }
  bool ok() const { return ok_; }

 private:
  LCID before_;
  bool ok_ = false;
};

const LocaleCase& Row(const std::string& name) {
  const auto rows = PlatformLocales();
  return *std::find_if(rows.begin(), rows.end(),
                       [&](const LocaleCase& c) { return c.name == name; });
}

TEST(ReadLocaleItems, ANamedLocaleIsReadWithoutTheThreadsOne) {
  const ThreadLocale locale("en-US");
  ASSERT_TRUE(locale.ok());
  EXPECT_EQ(RowOf("de-DE", FormatSettingsFromLocale(ReadLocaleItems("de-DE"))), Row("de-DE"));
  EXPECT_EQ(RowOf("en-US", FormatSettingsFromLocale(ReadLocaleItems(""))), Row("en-US"));
}

}  // namespace

std::span<const LocaleCase> PlatformLocales() {
  static const LocaleCase kLocales[] = {
      {"es-MX", ".", "/", ":", "d/M/yyyy", "dddd, d 'de' MMMM 'de' yyyy", "hh:mm:ss", "a.\u202Fm.",
       "p.\u202Fm.", "ene", "mayo", "dom", "lunes", "19:09:11"},
      {"de-DE", ",", ".", ":", "d/M/yyyy", "dddd, d/ MMMM yyyy", "hh:mm:ss", "AM", "PM", "Jan",
       "Mai", "So.", "Montag", "19:09:11"},
      {"fr-FR", ",", "/", ":", "dd/MM/yyyy", "dddd d MMMM yyyy", "hh:mm:ss", "AM", "PM", "janv.",
       "mai", "dim.", "lundi", "19:09:11"},
      {"en-US", ".", "/", ":", "M/d/yyyy", "dddd, MMMM d, yyyy", "h:mm:ss AMPM", "AM", "PM", "Jan",
       "May", "Sun", "Monday", "7:09:11 PM"},
      {"ja-JP", ".", "/", ":", "yyyy/M/d", "yyyy年M月d日dddd", "h:mm:ss", "午前", "午後", "1月",
       "5月", "日", "月曜日", "19:09:11"},
      {"zh-CN", ".", "/", ":", "yyyy/M/d", "yyyy年M月d日dddd", "hh:mm:ss", "上午", "下午", "1月",
       "五月", "周日", "星期一", "19:09:11"},
      {"ko-KR", ".", "/", ":", "yyyy. M. d.", "yyyy년 M월 d일 dddd", "AMPM h:mm:ss", "AM", "PM",
       "1월", "5월", "일", "월요일", "PM 7:09:11"},
  };
  return kLocales;
}

// The source reads the thread's regional settings, as a run does.
FormatSettings ReadPlatformLocale(const std::string& name) {
  const ThreadLocale locale(name);
  EXPECT_TRUE(locale.ok()) << name;
  return LoadFormatSettings("");
}

}  // namespace vorta
