// The locale source on Windows: the regional settings of the program's
// thread (GetThreadLocale; 1033 when it reports none), read item by item with
// GetLocaleInfoW, the user's own changes included. Windows date patterns are
// already in the pattern language; the time patterns are built later from
// the clock items.
#include <windows.h>

#include "platform/locale_names.h"
#include "platform/locale_source.h"
#include "platform/wide_text.h"

namespace vorta {
namespace {

constexpr LCID kEnglishUnitedStates = 1033;

class LocaleReader {
 public:
  explicit LocaleReader(LCID locale) : locale_(locale) {}

  // The item's text as UTF-8; nullopt when the locale lacks it.
  std::optional<std::string> Text(LCTYPE item) const {
    wchar_t buffer[256];
    const int length = GetLocaleInfoW(locale_, item, buffer, static_cast<int>(std::size(buffer)));
    if (length <= 0) return std::nullopt;
    // The length counts the terminating null.
    return Narrow(std::wstring_view(buffer, static_cast<size_t>(length - 1)));
  }

  std::optional<int> Number(LCTYPE item) const {
    DWORD value = 0;
    const int length =
        GetLocaleInfoW(locale_, item | LOCALE_RETURN_NUMBER, reinterpret_cast<wchar_t*>(&value),
                       sizeof value / sizeof(wchar_t));
    if (length <= 0) return std::nullopt;
    return static_cast<int>(value);
  }

  bool IsCjk() const {
    const WORD language = PRIMARYLANGID(LANGIDFROMLCID(locale_));
    return language == LANG_CHINESE || language == LANG_JAPANESE || language == LANG_KOREAN;
  }

 private:
  LCID locale_;
};

// The locale to read: the thread's for "", else the locale named ("es-MX").
LCID LocaleOf(const std::string& name) {
  const LCID locale = name.empty() ? GetThreadLocale() : LocaleNameToLCID(Widen(name).c_str(), 0);
  return locale == 0 ? kEnglishUnitedStates : locale;
}

constexpr NameItems<LCTYPE> kNames = {
    {LOCALE_SABBREVMONTHNAME1, LOCALE_SABBREVMONTHNAME2, LOCALE_SABBREVMONTHNAME3,
     LOCALE_SABBREVMONTHNAME4, LOCALE_SABBREVMONTHNAME5, LOCALE_SABBREVMONTHNAME6,
     LOCALE_SABBREVMONTHNAME7, LOCALE_SABBREVMONTHNAME8, LOCALE_SABBREVMONTHNAME9,
     LOCALE_SABBREVMONTHNAME10, LOCALE_SABBREVMONTHNAME11, LOCALE_SABBREVMONTHNAME12},
    {LOCALE_SMONTHNAME1, LOCALE_SMONTHNAME2, LOCALE_SMONTHNAME3, LOCALE_SMONTHNAME4,
     LOCALE_SMONTHNAME5, LOCALE_SMONTHNAME6, LOCALE_SMONTHNAME7, LOCALE_SMONTHNAME8,
     LOCALE_SMONTHNAME9, LOCALE_SMONTHNAME10, LOCALE_SMONTHNAME11, LOCALE_SMONTHNAME12},
    // Windows numbers the days from Monday; the record starts on Sunday.
    {LOCALE_SABBREVDAYNAME7, LOCALE_SABBREVDAYNAME1, LOCALE_SABBREVDAYNAME2, LOCALE_SABBREVDAYNAME3,
     LOCALE_SABBREVDAYNAME4, LOCALE_SABBREVDAYNAME5, LOCALE_SABBREVDAYNAME6},
    {LOCALE_SDAYNAME7, LOCALE_SDAYNAME1, LOCALE_SDAYNAME2, LOCALE_SDAYNAME3, LOCALE_SDAYNAME4,
     LOCALE_SDAYNAME5, LOCALE_SDAYNAME6},
};

}  // namespace

LocaleItems ReadLocaleItems(const std::string& name) {
  const LocaleReader locale(LocaleOf(name));
  LocaleItems items;
  items.decimal_separator = locale.Text(LOCALE_SDECIMAL);
  items.date_separator = locale.Text(LOCALE_SDATE);
  items.time_separator = locale.Text(LOCALE_STIME);
  items.short_date_format = locale.Text(LOCALE_SSHORTDATE);
  items.long_date_format = locale.Text(LOCALE_SLONGDATE);
  items.time_am_string = locale.Text(LOCALE_S1159);
  items.time_pm_string = locale.Text(LOCALE_S2359);
  items.time_leading_zero = locale.Number(LOCALE_ITLZERO);
  items.time_clock = locale.Number(LOCALE_ITIME);
  items.time_marker_position = locale.Number(LOCALE_ITIMEMARKPOSN);
  ReadNames(
      kNames, [&locale](LCTYPE item) { return locale.Text(item); }, &items);
  items.calendar_type = locale.Number(LOCALE_ICALENDARTYPE).value_or(1);
  items.cjk_language = locale.IsCjk();
  return items;
}

}  // namespace vorta
