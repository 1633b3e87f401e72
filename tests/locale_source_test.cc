// The locale source of the platform against the table of its locales
// (locale_source_test_posix.cc, locale_source_test_win32.cc).
#include "tests/locale_source_test.h"

#include <gtest/gtest.h>

#include <clocale>

#include "base/date_time.h"
#include "base/date_time_format.h"

namespace vorta {

// GoogleTest finds this overload through the namespace of LocaleCase and calls it when EXPECT_EQ
// fails. The comparison is defaulted and takes in new members by itself, but this list does not: a
// member left out here could differ without being shown.
void PrintTo(const LocaleCase& row, std::ostream* out) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"name", &row.name},
      {"decimal", &row.decimal},
      {"date", &row.date},
      {"time", &row.time},
      {"short_date", &row.short_date},
      {"long_date", &row.long_date},
      {"long_time", &row.long_time},
      {"am", &row.am},
      {"pm", &row.pm},
      {"jan_short", &row.jan_short},
      {"may_long", &row.may_long},
      {"sunday_short", &row.sunday_short},
      {"monday_long", &row.monday_long},
      {"time_text", &row.time_text},
  };
  for (const auto& [label, value] : fields) *out << "\n  " << label << ": \"" << *value << '"';
}

// The values follow the member order of LocaleCase. Month names start with January at 0, so index
// 4 is May; day names start with Sunday, so index 1 is Monday. The sample time is in the evening,
// so a 12-hour pattern shows 07 and the PM text instead of 19.
LocaleCase RowOf(const std::string& name, const FormatSettings& s) {
  return {name,
          s.decimal_separator,
          s.date_separator,
          s.time_separator,
          s.short_date_format,
          s.long_date_format,
          s.long_time_format,
          s.time_am_string,
          s.time_pm_string,
          s.short_month_names[0],
          s.long_month_names[4],
          s.short_day_names[0],
          s.long_day_names[1],
          DateTimePattern("tt", s).Format(MakeDateTime(2016, 5, 31, 19, 9, 11))};
}

namespace {

TEST(ReadLocaleItems, GivesWhatEachLocaleOfTheTableSaysAndLeavesTheGlobalLocale) {
  // A null locale only queries. The answer is copied because a later setlocale call may overwrite
  // the buffer it points to.
  const std::string global_before = std::setlocale(LC_ALL, nullptr);
  for (const LocaleCase& row : PlatformLocales()) {
    EXPECT_EQ(RowOf(row.name, ReadPlatformLocale(row.name)), row);
  }
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), global_before);
}

}  // namespace
}  // namespace vorta
