#include "base/date_time_format.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/date_time.h"
#include "base/error.h"
#include "base/utf8.h"

namespace vorta {
namespace {

// The Gregorian calendar has one era; the era tokens e and g write its year
// and its name.
constexpr std::string_view kEraName = "A.D.";

// Calendar date of a day counted from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, DateTimeParts* parts) {
  // Shifts day zero to 0000-03-01. With years starting in March the leap day comes last, so month
  // lengths follow one formula. 1970-01-01 is day 719468: era 4, year 369 of the era, day 306 of
  // that year.
  z += 719468;
  // Division truncates toward zero, so a negative count is lowered first to get the floor.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Month counted from March = 0. Day 306 gives (5 * 306 + 2) / 153 = 10, which is January;
  // January and February then add one to the year below, making 1970.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  parts->day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  parts->month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  parts->year = static_cast<int>(year_of_era + era * 400 + (parts->month <= 2 ? 1 : 0));
}

[[noreturn]] void ThrowOutOfRange(double days) {
  char buf[32];
  // The shortest text of a double fits well within 32 characters. Infinities and NaN, which the
  // rounding also refuses, are written too.
  const auto end = std::to_chars(buf, buf + sizeof buf, days).ptr;
  throw Error("date-time: " + std::string(buf, end) +
              " days since 1899-12-30 is not a date of the years " + std::to_string(kFirstYear) +
              " to " + std::to_string(kLastYear));
}

// A digit ending a numeric step's name is the least number of digits written, not a limit: kMilli2
// writes 7 as 07 but 123 as 123.
enum class Op : uint8_t {
  kLiteral,
  kDay,
  kDay2,
  kWeekdayName,
  kMonth,
  kMonth2,
  kMonthName,
  kYear2,
  kYear4,
  kHour,
  kHour2,
  kMinute,
  kMinute2,
  kSecond,
  kSecond2,
  kMilli,
  kMilli2,
  kMilli3,
  kAmPm,
  kEraYear,
  kEraYear2,
  kSkipAtMidnight,  // skips the next `skip` steps when the time of day is 00:00:00.000
};

struct Step {
  Op op = Op::kLiteral;
  bool twelve_hour = false;  // hour steps
  uint32_t skip = 0;         // kSkipAtMidnight
  uint32_t names = 0;        // kWeekdayName, kMonthName: the first, in StepList::names
  std::string text;          // kLiteral; kAmPm: text before noon
  std::string text2;         // kAmPm: text from noon on
};

// True when `text` at `pos` reads `lower` with ASCII letters in either case.
bool MatchesFolded(std::string_view text, size_t pos, std::string_view lower) {
  // `pos` must not lie beyond the end of `text`, or this unsigned subtraction wraps. `lower` must
  // already be in lower case, since only `text` is folded.
  if (text.size() - pos < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (AsciiLower(text[pos + i]) != lower[i]) return false;
  }
  return true;
}

// The readings of a token that begins with a or A, in the order they are tried.
enum class AForm { kAmPmOwn, kAPOwn, kAmPmStrings, kLongDay, kShortDay, kLone };
struct AReading {
  AForm form;
  std::string_view lower;
};
// The first match wins, so longer forms must stand before their own beginnings: with "a" first no
// other form would be found. "aaaaa" reads as "aaaa" and then a lone "a".
constexpr AReading kAReadings[] = {{AForm::kAmPmOwn, "am/pm"},    {AForm::kAPOwn, "a/p"},
                                   {AForm::kAmPmStrings, "ampm"}, {AForm::kLongDay, "aaaa"},
                                   {AForm::kShortDay, "aaa"},     {AForm::kLone, "a"}};

// Expects an a or A at `pos`; the lone form then matches at the latest.
const AReading& ReadA(std::string_view pattern, size_t pos) {
  for (const AReading& reading : kAReadings) {
    if (MatchesFolded(pattern, pos, reading.lower)) return reading;
  }
  return kAReadings[std::size(kAReadings) - 1];
}

bool IsClockForm(AForm form) {
  return form == AForm::kAmPmOwn || form == AForm::kAPOwn || form == AForm::kAmPmStrings;
}

// The steps of all patterns compiled for one DateTimePattern; literals are
// merged, but never into a step before `barrier` (the end of a conditional part).
// The month and day names the steps write are copied in, so a compiled
// pattern depends on no settings record.
struct StepList {
  std::vector<Step> steps;
  std::vector<std::string> names;
  size_t barrier = 0;

  void Add(Step step) { steps.push_back(std::move(step)); }
  void Literal(std::string_view text) {
    if (text.empty()) return;
    // Without the barrier, text following a general date-time could be appended to a literal
    // inside its time part and would vanish with it at midnight.
    if (steps.size() > barrier && steps.back().op == Op::kLiteral) {
      steps.back().text.append(text);
      return;
    }
    Step step;
    step.text = std::string(text);
    Add(std::move(step));
  }
};

// Reads one pattern left to right and appends its steps. The state of the
// minutes rule (last letter) and the clock rule (am/pm seen) is per pattern,
// so an embedded pattern starts afresh.
class Compiler {
 public:
  // Keeps a view of the pattern and a reference to the settings, so both must outlive Run.
  Compiler(std::string_view pattern, const FormatSettings& settings, int depth, StepList* out)
      : pattern_(pattern), settings_(settings), depth_(depth), out_(out) {}

  void Run() {
    size_t pos = 0;
    while (pos < pattern_.size()) pos = Token(pos);
  }

 private:
  // Reads the token at `pos`; returns the position after it.
  size_t Token(size_t pos) {
    const char c = pattern_[pos];
    if (c == '"' || c == '\'') return Quoted(pos);
    switch (AsciiLower(c)) {
      case 'c':
      case 'd':
      case 'e':
      case 'g':
      case 'h':
      case 'm':
      case 'n':
      case 's':
      case 't':
      case 'y':
      case 'z':
        return LetterRun(pos);
      case 'a':
        return AToken(pos);
      default:
        return Other(pos);
    }
  }

  // Only the same quote character closes the text, so the other kind can stand inside it. Without
  // a closing quote the rest of the pattern is literal. The last letter stays as it was: in h"x"m
  // the m still means minutes.
  size_t Quoted(size_t pos) {
    const size_t close = pattern_.find(pattern_[pos], pos + 1);
    const size_t end = close == std::string_view::npos ? pattern_.size() : close;
    out_->Literal(pattern_.substr(pos + 1, end - pos - 1));
    return close == std::string_view::npos ? end : end + 1;
  }

  // A run is made of identical characters, case included, so "MMmm" is two tokens and writes the
  // month twice.
  size_t LetterRun(size_t pos) {
    size_t end = pos;
    while (end < pattern_.size() && pattern_[end] == pattern_[pos]) ++end;
    const size_t run = end - pos;
    char letter = AsciiLower(pattern_[pos]);
    switch (letter) {
      case 'c':
        General();
        break;
      case 'd':
        Day(run);
        break;
      case 'e':
        Number(run == 1 ? Op::kEraYear : Op::kEraYear2);
        break;
      case 'g':
        out_->Literal(kEraName);
        break;
      case 'h':
        Hour(run, end);
        break;
      case 'm':
        // Separators, digits and quoted text do not clear the h, so "hh:mm" gives minutes. In
        // "mm:ss" no h comes before and mm is the month; n means minutes in any position.
        if (last_letter_ == 'h') {
          Number(run == 1 ? Op::kMinute : Op::kMinute2);
          letter = 'n';
        } else {
          Month(run);
        }
        break;
      case 'n':
        Number(run == 1 ? Op::kMinute : Op::kMinute2);
        break;
      case 's':
        Number(run == 1 ? Op::kSecond : Op::kSecond2);
        break;
      case 't':
        Embed(run == 1 ? settings_.short_time_format : settings_.long_time_format);
        break;
      case 'y':
        // There is no three-digit year: yyy writes four digits, as yyyy does.
        Number(run <= 2 ? Op::kYear2 : Op::kYear4);
        break;
      case 'z':
        Number(run == 1 ? Op::kMilli : run == 2 ? Op::kMilli2 : Op::kMilli3);
        break;
    }
    // Set after an embedded format has run in its own Compiler, so letters inside that format do
    // not count here: an m after t is a month.
    last_letter_ = letter;
    return end;
  }

  size_t AToken(size_t pos) {
    const AReading& reading = ReadA(pattern_, pos);
    // Taken from the pattern itself, so the writer's case is kept: "AM/PM" writes AM or PM,
    // "am/pm" writes am or pm.
    const std::string_view text = pattern_.substr(pos, reading.lower.size());
    switch (reading.form) {
      case AForm::kAmPmOwn:
        AmPm(text.substr(0, 2), text.substr(3, 2));
        break;
      case AForm::kAPOwn:
        AmPm(text.substr(0, 1), text.substr(2, 1));
        break;
      case AForm::kAmPmStrings:
        AmPm(settings_.time_am_string, settings_.time_pm_string);
        break;
      case AForm::kLongDay:
        Names(Op::kWeekdayName, settings_.long_day_names);
        break;
      case AForm::kShortDay:
        Names(Op::kWeekdayName, settings_.short_day_names);
        break;
      case AForm::kLone:
        out_->Literal(text);
        break;
    }
    // The token's last letter replaces an earlier h, so in "h am/pm m" the m is a month.
    last_letter_ = AsciiLower(text.back());
    return pos + text.size();
  }

  size_t Other(size_t pos) {
    const char c = pattern_[pos];
    if (c == '/') {
      out_->Literal(settings_.date_separator);
      return pos + 1;
    }
    if (c == ':') {
      out_->Literal(settings_.time_separator);
      return pos + 1;
    }
    // A letter without a meaning of its own still ends the minutes rule: in "hxm" the m is a
    // month.
    if (IsAsciiLetter(c)) last_letter_ = AsciiLower(c);
    // Any other character (an ill-formed subpart too) is written as it is.
    const Utf8Char other = ReadUtf8(pattern_.substr(pos));
    // A character outside the Basic Multilingual Plane (a surrogate pair in
    // UTF-16) leaves no letter before.
    if (other.valid && other.length == 4) last_letter_ = 0;
    out_->Literal(pattern_.substr(pos, other.length));
    return pos + other.length;
  }

  void Day(size_t run) {
    if (run == 1) return Number(Op::kDay);
    if (run == 2) return Number(Op::kDay2);
    if (run == 3) return Names(Op::kWeekdayName, settings_.short_day_names);
    if (run == 4) return Names(Op::kWeekdayName, settings_.long_day_names);
    // Five letters embed the short date, six or more the long one.
    Embed(run == 5 ? settings_.short_date_format : settings_.long_date_format);
  }

  void Month(size_t run) {
    if (run == 1) return Number(Op::kMonth);
    if (run == 2) return Number(Op::kMonth2);
    Names(Op::kMonthName, run == 3 ? settings_.short_month_names : settings_.long_month_names);
  }

  void Hour(size_t run, size_t end) {
    Step step;
    step.op = run == 1 ? Op::kHour : Op::kHour2;
    // A clock token counts on either side of the hour, but one further on serves only the nearest
    // h before it. At 15:00 "h h am/pm" writes 15 3 pm.
    step.twelve_hour = seen_clock_ || ClockFollows(end);
    out_->Add(std::move(step));
  }

  // True when, reading on from `pos`, the first a or A outside quoted text
  // begins an am/pm, a/p or ampm token and comes before any further h or H.
  bool ClockFollows(size_t pos) const {
    while (pos < pattern_.size()) {
      const char c = pattern_[pos];
      if (c == '"' || c == '\'') {
        const size_t close = pattern_.find(c, pos + 1);
        if (close == std::string_view::npos) return false;
        pos = close + 1;
        continue;
      }
      if (AsciiLower(c) == 'h') return false;
      // The first a decides, even when it is no clock token: in "h aaa am/pm" the hour stays on 24
      // hours. Embedded formats are not searched.
      if (AsciiLower(c) == 'a') return IsClockForm(ReadA(pattern_, pos).form);
      ++pos;
    }
    return false;
  }

  void AmPm(std::string_view am, std::string_view pm) {
    Step step;
    step.op = Op::kAmPm;
    step.text = std::string(am);
    step.text2 = std::string(pm);
    out_->Add(std::move(step));
    seen_clock_ = true;
  }

  void Number(Op op) {
    Step step;
    step.op = op;
    out_->Add(std::move(step));
  }

  template <size_t N>
  void Names(Op op, const std::array<std::string, N>& names) {
    Step step;
    step.op = op;
    // An index, not a pointer, because `names` may reallocate as later tokens add their tables. A
    // table used twice is copied twice.
    step.names = static_cast<uint32_t>(out_->names.size());
    out_->names.insert(out_->names.end(), names.begin(), names.end());
    out_->Add(std::move(step));
  }

  // An embedded pattern inside an embedded pattern writes nothing.
  void Embed(std::string_view pattern) {
    // Stops endless recursion when a format in the settings refers to itself, such as a short time
    // format containing t.
    if (depth_ > 0) return;
    Compiler(pattern, settings_, depth_ + 1, out_).Run();
  }

  // The general date-time text: the time part is skipped at midnight.
  void General() {
    // Embed would refuse the nested formats anyway, but without this check the skip step and the
    // space would still be added.
    if (depth_ > 0) return;
    Embed(settings_.short_date_format);
    // Kept as an index because the steps added below may move the vector.
    const size_t skip_at = out_->steps.size();
    Number(Op::kSkipAtMidnight);
    out_->Literal(" ");
    Embed(settings_.long_time_format);
    // Counts the steps after the skip step itself. With the skip at index 5 and 10 steps in all,
    // 10 - 5 - 1 = 4 are passed over.
    out_->steps[skip_at].skip = static_cast<uint32_t>(out_->steps.size() - skip_at - 1);
    out_->barrier = out_->steps.size();
  }

  std::string_view pattern_;
  const FormatSettings& settings_;
  int depth_;
  StepList* out_;
  char last_letter_ = 0;  // lower case; 0 when none
  bool seen_clock_ = false;
};

void AppendNumber(int value, int min_digits, std::string* out) {
  // Days, months, hours, minutes and seconds: one or two digits, no call.
  if (value >= 0 && value < 100 && min_digits <= 2) {
    if (value < 10 && min_digits < 2) {
      out->push_back(static_cast<char>('0' + value));
    } else {
      const char two[2] = {static_cast<char>('0' + value / 10),
                           static_cast<char>('0' + value % 10)};
      out->append(two, 2);
    }
    return;
  }
  char buf[16];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  for (auto digits = end - buf; digits < min_digits; ++digits) out->push_back('0');
  out->append(buf, static_cast<size_t>(end - buf));
}

// Both midnight and noon are written as 12; 15 becomes 3.
int TwelveHour(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }

}  // namespace

DateTimeParts SplitDateTime(DateTime value) {
  // Rounding comes before splitting so that a carry reaches every field: 23:59:59.9996 becomes
  // 00:00:00.000 of the next day, and may thereby leave the last supported year and throw.
  const std::optional<DayAndMillisecond> rounded = RoundToMillisecond(value);
  if (!rounded) ThrowOutOfRange(value.days);
  const int64_t day = rounded->day;
  const int64_t millis = rounded->millisecond;
  DateTimeParts parts;
  const int64_t from_1970 = day + kEpochFrom1970;
  CivilFromDays(from_1970, &parts);
  // Sunday is 0, so the day name tables must start with Sunday. Adding 7 lifts a negative
  // remainder: 1899-12-30 is day -25569, remainder -5, giving 6, a Saturday.
  parts.weekday = static_cast<int>(((from_1970 % 7) + 7 + 4) % 7);  // 1970-01-01: Thursday
  const int ms = static_cast<int>(millis);
  parts.hour = ms / 3600000;
  parts.minute = ms / 60000 % 60;
  parts.second = ms / 1000 % 60;
  parts.millisecond = ms % 1000;
  return parts;
}

// The barrier is not kept, as it matters only while literals are being merged.
struct DateTimePattern::Compiled {
  std::vector<Step> steps;
  std::vector<std::string> names;
};

DateTimePattern::DateTimePattern(std::string_view pattern, const FormatSettings& settings)
    : compiled_(std::make_unique<Compiled>()) {
  StepList list;
  Compiler(pattern, settings, 0, &list).Run();
  compiled_->steps = std::move(list.steps);
  compiled_->names = std::move(list.names);
}

// Defaulted here, where Compiled is a complete type, as destroying it requires.
DateTimePattern::~DateTimePattern() = default;
// A moved-from pattern has lost its steps and must not format again until another is assigned to
// it.
DateTimePattern::DateTimePattern(DateTimePattern&&) noexcept = default;
DateTimePattern& DateTimePattern::operator=(DateTimePattern&&) noexcept = default;

void DateTimePattern::AppendTo(DateTime value, std::string* out) const {
  // The split may throw, and does so before anything is appended, leaving `out` unchanged.
  AppendTo(SplitDateTime(value), out);
}

// The fields are trusted: month and weekday index the name tables without a check, so they must be
// in 1-12 and 0-6.
void DateTimePattern::AppendTo(const DateTimeParts& t, std::string* out) const {
  const std::vector<Step>& steps = compiled_->steps;
  const std::string* names = compiled_->names.data();
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    switch (step.op) {
      case Op::kLiteral:
        out->append(step.text);
        break;
      case Op::kDay:
        AppendNumber(t.day, 1, out);
        break;
      case Op::kDay2:
        AppendNumber(t.day, 2, out);
        break;
      case Op::kWeekdayName:
        out->append(names[step.names + t.weekday]);
        break;
      case Op::kMonth:
        AppendNumber(t.month, 1, out);
        break;
      case Op::kMonth2:
        AppendNumber(t.month, 2, out);
        break;
      case Op::kMonthName:
        out->append(names[step.names + t.month - 1]);
        break;
      case Op::kYear2:
        AppendNumber(t.year % 100, 2, out);
        break;
      case Op::kYear4:
        AppendNumber(t.year, 4, out);
        break;
      case Op::kHour:
        AppendNumber(step.twelve_hour ? TwelveHour(t.hour) : t.hour, 1, out);
        break;
      case Op::kHour2:
        AppendNumber(step.twelve_hour ? TwelveHour(t.hour) : t.hour, 2, out);
        break;
      case Op::kMinute:
        AppendNumber(t.minute, 1, out);
        break;
      case Op::kMinute2:
        AppendNumber(t.minute, 2, out);
        break;
      case Op::kSecond:
        AppendNumber(t.second, 1, out);
        break;
      case Op::kSecond2:
        AppendNumber(t.second, 2, out);
        break;
      case Op::kMilli:
        AppendNumber(t.millisecond, 1, out);
        break;
      case Op::kMilli2:
        AppendNumber(t.millisecond, 2, out);
        break;
      case Op::kMilli3:
        AppendNumber(t.millisecond, 3, out);
        break;
      case Op::kAmPm:
        // Midnight takes the first text and noon the second.
        out->append(t.hour < 12 ? step.text : step.text2);
        break;
      case Op::kEraYear:
        AppendNumber(t.year, 1, out);
        break;
      case Op::kEraYear2:
        AppendNumber(t.year, 2, out);
        break;
      case Op::kSkipAtMidnight:
        // Lands on the last skipped step; the loop's own increment then moves past it.
        if (t.AtMidnight()) i += step.skip;
        break;
    }
  }
}

std::string DateTimePattern::Format(DateTime value) const {
  std::string text;
  AppendTo(value, &text);
  return text;
}

}  // namespace vorta
