// The locale source on POSIX: the items of a locale object made with newlocale
// and read with nl_langinfo_l, so the process's global locale stays "C".
// strftime formats are turned into the pattern language, and the separators
// and clock items are derived from them.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "platform/locale_names.h"
#include "platform/locale_source.h"

namespace vorta {
namespace {

// One conversion of a strftime format with the literal text before it.
struct Field {
  char flag = 0;  // one of - _ 0 ^ #, or 0
  char spec = 0;  // the conversion character
  std::string literal_before;
};

// Splits a strftime format into conversions; text after the last conversion
// is in `tail`. Returns false for a format that ends inside a conversion.
bool SplitFormat(std::string_view format, std::vector<Field>* fields, std::string* tail) {
  std::string literal;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      literal.push_back(format[i]);
      continue;
    }
    Field field;
    ++i;
    while (i < format.size() && std::strchr("-_0^#", format[i]) != nullptr)
      field.flag = format[i++];
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;  // alternative digits
    if (i >= format.size()) return false;
    field.spec = format[i];
    field.literal_before = std::move(literal);
    literal.clear();
    fields->push_back(std::move(field));
  }
  *tail = std::move(literal);
  return true;
}

// Replaces the composite conversions by their parts; %r by `ampm_format`.
std::string ExpandComposites(std::string_view format, std::string_view ampm_format) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out.push_back(format[i]);
      continue;
    }
    const char spec = format[i + 1];
    const std::string_view expansion = spec == 'D'   ? "%m/%d/%y"
                                       : spec == 'F' ? "%Y-%m-%d"
                                       : spec == 'T' ? "%H:%M:%S"
                                       : spec == 'R' ? "%H:%M"
                                       : spec == 'r' ? ampm_format
                                                     : std::string_view();
    if (expansion.empty()) {
      out.append(format.substr(i, 2));  // also keeps "%%" whole
    } else {
      out.append(expansion);
    }
    ++i;
  }
  return out;
}

bool NoPadding(char flag) { return flag == '-' || flag == '_'; }

// The pattern text of one conversion; empty when there is none.
std::string_view PatternOf(const Field& field) {
  const bool plain = NoPadding(field.flag);
  switch (field.spec) {
    case 'd':
      return plain ? "d" : "dd";
    case 'e':
      return field.flag == '0' ? "dd" : "d";
    case 'm':
      return plain ? "M" : "MM";
    case 'y':
      return "yy";
    case 'Y':
      return "yyyy";
    case 'b':
    case 'h':
      return "MMM";
    case 'B':
      return "MMMM";
    case 'a':
      return "ddd";
    case 'A':
      return "dddd";
    case 'H':
      return plain ? "H" : "HH";
    case 'k':
      return "H";
    case 'I':
      return plain ? "h" : "hh";
    case 'l':
      return "h";
    case 'M':
      return plain ? "n" : "nn";
    case 'S':
      return plain ? "s" : "ss";
    case 'p':
    case 'P':
      return "AMPM";
    case 'n':
      return "\n";
    case 't':
      return "\t";
    case '%':
      return "%";
    default:
      return "";
  }
}

// Literal text in the pattern language: ASCII letters and quote characters
// are quoted so that they are not read as tokens.
void AppendLiteral(std::string_view text, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsAsciiLetter(text[i])) {
      size_t end = i;
      while (end < text.size() && IsAsciiLetter(text[end])) ++end;
      out->append("'").append(text.substr(i, end - i)).append("'");
      i = end - 1;
    } else if (text[i] == '\'') {
      out->append("\"'\"");
    } else if (text[i] == '"') {
      out->append("'\"'");
    } else {
      out->push_back(text[i]);
    }
  }
}

bool IsDateField(char spec) { return std::strchr("deymYbhBaA", spec) != nullptr; }

// The date separator: the one character that stands between the first and
// second and between the second and third date fields.
std::optional<std::string> DateSeparatorOf(const std::vector<Field>& fields) {
  if (fields.size() < 3 || !IsDateField(fields[0].spec)) return std::nullopt;
  const std::string& first = fields[1].literal_before;
  if (first != fields[2].literal_before || CodePoints(first) != 1) return std::nullopt;
  return first;
}

// The text between the hour and the minute is the time separator only when it
// separates: the same text stands between minute and second, or nothing but
// blanks follows the minute. A format that writes units ("%H時%M分%S秒",
// "%H시 %M분 %S초") has none, and the default ":" stands.
std::optional<std::string> TimeSeparatorAfterHour(const std::vector<Field>& fields, size_t minute,
                                                  const std::string& tail) {
  const std::string& separator = fields[minute].literal_before;
  if (CodePoints(separator) > 1) return std::nullopt;
  const std::string& after = minute + 1 < fields.size() ? fields[minute + 1].literal_before : tail;
  if (minute + 1 < fields.size() && fields[minute + 1].spec == 'S') {
    if (after != separator) return std::nullopt;
  } else if (after.find_first_not_of(' ') != std::string::npos) {
    return std::nullopt;
  }
  return separator;
}

// The clock items and time separator read from a (composite-free) time format.
void ReadTimeFormat(std::string_view format, LocaleItems* items) {
  std::vector<Field> fields;
  std::string tail;
  if (!SplitFormat(format, &fields, &tail)) return;
  size_t hour = fields.size();
  size_t marker = fields.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (hour == fields.size() && std::strchr("HkIl", fields[i].spec) != nullptr) hour = i;
    if (marker == fields.size() && (fields[i].spec == 'p' || fields[i].spec == 'P')) marker = i;
  }
  if (hour == fields.size()) return;
  const Field& h = fields[hour];
  items->time_clock = (h.spec == 'I' || h.spec == 'l') ? 0 : 1;
  items->time_leading_zero = (h.spec == 'H' || h.spec == 'I') && !NoPadding(h.flag) ? 1 : 0;
  items->time_marker_position = marker < hour ? 1 : 0;
  if (hour + 1 < fields.size() && fields[hour + 1].spec == 'M') {
    items->time_separator = TimeSeparatorAfterHour(fields, hour + 1, tail);
  }
}

// A locale object, freed with the reader.
class Locale {
 public:
  explicit Locale(const std::string& name)
      : handle_(newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0))) {
    if (handle_ == static_cast<locale_t>(0)) {
      handle_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    }
    const char* codeset = Raw(CODESET);
    utf8_ = strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
    if (!utf8_) converter_ = iconv_open("UTF-8", codeset);
  }
  ~Locale() {
    if (converter_ != kNoConverter) iconv_close(converter_);
    if (handle_ != static_cast<locale_t>(0)) freelocale(handle_);
  }
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;

  const char* Raw(nl_item item) const {
    return handle_ == static_cast<locale_t>(0) ? "" : nl_langinfo_l(item, handle_);
  }

  // The item as UTF-8; nullopt when it cannot be converted.
  std::optional<std::string> Text(nl_item item) const {
    const std::string raw = Raw(item);
    bool ascii = true;
    for (const char c : raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (utf8_ || ascii) return raw;
    if (converter_ == kNoConverter) return std::nullopt;
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    std::string in = raw;
    std::string out(raw.size() * 4 + 4, '\0');
    char* in_ptr = in.data();
    char* out_ptr = out.data();
    size_t in_left = in.size();
    size_t out_left = out.size();
    if (iconv(converter_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
      return std::nullopt;
    }
    out.resize(out.size() - out_left);
    return out;
  }

 private:
  static inline const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
  locale_t handle_;
  bool utf8_ = true;
  iconv_t converter_ = kNoConverter;
};

// The name of the locale that gives the time items, for the language test.
std::string TimeLocaleName(const std::string& name) {
  if (!name.empty()) return name;
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

bool IsCjk(const std::string& locale_name) {
  const std::string language = locale_name.substr(0, locale_name.find_first_of("_.@"));
  return language == "ja" || language == "zh" || language == "ko";
}

constexpr NameItems<nl_item> kNames = {
    {ABMON_1, ABMON_2, ABMON_3, ABMON_4, ABMON_5, ABMON_6, ABMON_7, ABMON_8, ABMON_9, ABMON_10,
     ABMON_11, ABMON_12},
    {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6, MON_7, MON_8, MON_9, MON_10, MON_11, MON_12},
    // POSIX numbers the days from Sunday, as the record does.
    {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7},
    {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7},
};

}  // namespace

std::optional<std::string> PatternFromStrftime(std::string_view format) {
  std::vector<Field> fields;
  std::string tail;
  if (!SplitFormat(ExpandComposites(format, "%I:%M:%S %p"), &fields, &tail)) return std::nullopt;
  std::string pattern;
  for (const Field& field : fields) {
    AppendLiteral(field.literal_before, &pattern);
    const std::string_view text = PatternOf(field);
    if (text.empty()) return std::nullopt;
    if (field.spec == 'n' || field.spec == 't' || field.spec == '%') {
      AppendLiteral(text, &pattern);
    } else {
      pattern.append(text);
    }
  }
  AppendLiteral(tail, &pattern);
  return pattern;
}

LocaleItems TimeItemsFromStrftime(std::string_view format) {
  LocaleItems items;
  ReadTimeFormat(ExpandComposites(format, "%I:%M:%S %p"), &items);
  return items;
}

LocaleItems ReadLocaleItems(const std::string& name) {
  const Locale locale(name);
  LocaleItems items;
  items.decimal_separator = locale.Text(RADIXCHAR);
  const std::optional<std::string> ampm_format = locale.Text(T_FMT_AMPM);
  if (const std::optional<std::string> date = locale.Text(D_FMT)) {
    const std::string expanded = ExpandComposites(*date, ampm_format.value_or(""));
    std::vector<Field> fields;
    std::string tail;
    if (SplitFormat(expanded, &fields, &tail)) items.date_separator = DateSeparatorOf(fields);
    items.short_date_format = PatternFromStrftime(expanded);
  }
  if (const std::optional<std::string> time = locale.Text(T_FMT)) {
    ReadTimeFormat(ExpandComposites(*time, ampm_format.value_or("")), &items);
  }
  items.time_am_string = locale.Text(AM_STR);
  items.time_pm_string = locale.Text(PM_STR);
  ReadNames(
      kNames, [&locale](nl_item item) { return locale.Text(item); }, &items);
  items.cjk_language = IsCjk(TimeLocaleName(name));
  return items;
}

}  // namespace vorta
