#include "base/format_settings.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/utf8.h"

namespace vorta {
namespace {

// A separator item of one character gives that character, an empty item an
// empty separator, and a missing or longer item the default.
std::string Separator(const std::optional<std::string>& item, const std::string& fallback) {
  if (!item || CodePoints(*item) > 1) return fallback;
  return *item;
}

// A name item that is missing or empty keeps the default name.
template <size_t N>
void Names(const std::array<std::optional<std::string>, N>& items,
           std::array<std::string, N>* names) {
  for (size_t i = 0; i < N; ++i) {
    if (items[i] && !items[i]->empty()) (*names)[i] = *items[i];
  }
}

// Rewrites `pattern` outside apostrophe-quoted text, where locale patterns
// keep their literal text: `rewrite(pattern, pos, &out)` handles what starts
// at `pos` and returns the position after it.
template <typename Rewrite>
std::string OutsideQuotes(std::string_view pattern, Rewrite rewrite) {
  std::string out;
  bool quoted = false;
  for (size_t pos = 0; pos < pattern.size();) {
    if (pattern[pos] == '\'' || quoted) {
      quoted = quoted != (pattern[pos] == '\'');
      out.push_back(pattern[pos++]);
      continue;
    }
    pos = rewrite(pattern, pos, &out);
  }
  return out;
}

size_t RunEnd(std::string_view pattern, size_t pos) {
  size_t end = pos;
  while (end < pattern.size() && pattern[end] == pattern[pos]) ++end;
  return end;
}

// Calendars with eras: "gg" becomes "ggg", "yyyy" "eeee", "yy" "ee", "y" "e".
std::string RewriteEras(std::string_view pattern) {
  return OutsideQuotes(pattern, [](std::string_view p, size_t pos, std::string* out) {
    const size_t end = RunEnd(p, pos);
    const size_t run = end - pos;
    if (p[pos] == 'y' && (run == 1 || run == 2 || run == 4)) {
      out->append(run, 'e');
    } else if (p[pos] == 'g' && run == 2) {
      out->append("ggg");
    } else {
      out->append(p.substr(pos, run));
    }
    return end;
  });
}

std::string RemoveEraLetters(std::string_view pattern) {
  return OutsideQuotes(pattern, [](std::string_view p, size_t pos, std::string* out) {
    if (p[pos] != 'g' && p[pos] != 'G') out->push_back(p[pos]);
    return pos + 1;
  });
}

// The locale's own date separator becomes "/", which the formatter writes
// back as DateSeparator.
std::string ReplaceDateSeparator(std::string_view pattern, std::string_view separator) {
  if (CodePoints(separator) != 1 || separator == "/") return std::string(pattern);
  return OutsideQuotes(pattern, [separator](std::string_view p, size_t pos, std::string* out) {
    if (p.substr(pos, separator.size()) == separator) {
      out->push_back('/');
      return pos + separator.size();
    }
    out->push_back(p[pos]);
    return pos + 1;
  });
}

std::string AdaptDatePattern(const std::string& pattern, const LocaleItems& items) {
  const bool eras = items.calendar_type >= 3 && items.calendar_type <= 5;
  const std::string adapted = eras                 ? RewriteEras(pattern)
                              : items.cjk_language ? RemoveEraLetters(pattern)
                                                   : pattern;
  return ReplaceDateSeparator(adapted, items.date_separator.value_or(""));
}

// The time patterns come from the clock items alone; a missing item counts as 0.
void BuildTimePatterns(const LocaleItems& items, FormatSettings* settings) {
  const std::string hour = items.time_leading_zero.value_or(0) != 0 ? "hh" : "h";
  std::string front;
  std::string back;
  if (items.time_clock.value_or(0) == 0) {
    if (items.time_marker_position.value_or(0) != 0) {
      front = "AMPM ";
    } else {
      back = " AMPM";
    }
  }
  settings->short_time_format = front + hour + ":mm" + back;
  settings->long_time_format = front + hour + ":mm:ss" + back;
}

// The fields a settings file may name, with the kind of value each takes.
enum class FieldKind { kSeparator, kText, kMonthNames, kDayNames };

struct FileField {
  std::string_view name;
  FieldKind kind;
  std::string FormatSettings::*text = nullptr;
  std::array<std::string, 12> FormatSettings::*months = nullptr;
  std::array<std::string, 7> FormatSettings::*days = nullptr;
};

constexpr FileField kFileFields[] = {
    {"DecimalSeparator", FieldKind::kSeparator, &FormatSettings::decimal_separator},
    {"DateSeparator", FieldKind::kSeparator, &FormatSettings::date_separator},
    {"TimeSeparator", FieldKind::kSeparator, &FormatSettings::time_separator},
    {"ShortDateFormat", FieldKind::kText, &FormatSettings::short_date_format},
    {"LongDateFormat", FieldKind::kText, &FormatSettings::long_date_format},
    {"ShortTimeFormat", FieldKind::kText, &FormatSettings::short_time_format},
    {"LongTimeFormat", FieldKind::kText, &FormatSettings::long_time_format},
    {"TimeAMString", FieldKind::kText, &FormatSettings::time_am_string},
    {"TimePMString", FieldKind::kText, &FormatSettings::time_pm_string},
    {"ShortMonthNames", FieldKind::kMonthNames, nullptr, &FormatSettings::short_month_names},
    {"LongMonthNames", FieldKind::kMonthNames, nullptr, &FormatSettings::long_month_names},
    {"ShortDayNames", FieldKind::kDayNames, nullptr, nullptr, &FormatSettings::short_day_names},
    {"LongDayNames", FieldKind::kDayNames, nullptr, nullptr, &FormatSettings::long_day_names},
};

// Reads one settings file line by line; every error names the file and line.
class SettingsFileReader {
 public:
  SettingsFileReader(const std::string& path, FormatSettings* settings)
      : path_(path), settings_(settings) {}

  void Read(std::string_view content) {
    if (content.size() > kMaxFormatSettingsFileBytes) {
      throw Error("format settings file " + path_ + ": larger than " +
                  std::to_string(kMaxFormatSettingsFileBytes / 1024) + " KiB");
    }
    std::string_view rest = content;
    while (!rest.empty()) {
      const size_t newline = rest.find('\n');
      std::string_view line = rest.substr(0, newline);
      rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
      ++line_number_;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line_number_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
      if (line.empty() || line[0] == '#') continue;
      ReadLine(line);
    }
  }

 private:
  void ReadLine(std::string_view line) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) Fail("no \"=\" in \"" + DisplayText(line) + "\"");
    const std::string_view name = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    const size_t index = FieldIndex(name);
    if (seen_[index]) Fail("field " + std::string(name) + " is named a second time");
    seen_[index] = true;
    if (!IsValidUtf8(value)) Fail("the value of " + std::string(name) + " is not valid UTF-8");
    Assign(kFileFields[index], value);
  }

  size_t FieldIndex(std::string_view name) {
    for (size_t i = 0; i < std::size(kFileFields); ++i) {
      if (kFileFields[i].name == name) return i;
    }
    Fail("unknown field \"" + DisplayText(name) + "\"");
  }

  void Assign(const FileField& field, std::string_view value) {
    switch (field.kind) {
      case FieldKind::kSeparator:
        if (CodePoints(value) > 1) {
          Fail(std::string(field.name) + " must be one character or empty, not \"" +
               DisplayText(value) + "\"");
        }
        [[fallthrough]];
      case FieldKind::kText:
        settings_->*field.text = std::string(value);
        return;
      case FieldKind::kMonthNames:
        return AssignNames(field.name, value, &(settings_->*field.months));
      case FieldKind::kDayNames:
        return AssignNames(field.name, value, &(settings_->*field.days));
    }
  }

  template <size_t N>
  void AssignNames(std::string_view name, std::string_view value, std::array<std::string, N>* out) {
    std::vector<std::string_view> names;
    for (size_t start = 0;;) {
      const size_t comma = value.find(',', start);
      names.push_back(value.substr(start, comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (names.size() != N) {
      Fail(std::string(name) + " needs " + std::to_string(N) + " names separated by commas, not " +
           std::to_string(names.size()));
    }
    for (size_t i = 0; i < N; ++i) (*out)[i] = std::string(names[i]);
  }

  [[noreturn]] void Fail(const std::string& detail) const {
    throw Error("format settings file " + path_ + ", line " + std::to_string(line_number_) + ": " +
                detail);
  }

  const std::string& path_;
  FormatSettings* settings_;
  int line_number_ = 0;
  bool seen_[std::size(kFileFields)] = {};
};

}  // namespace

FormatSettings FormatSettingsFromLocale(const LocaleItems& items) {
  FormatSettings settings;  // the defaults
  settings.decimal_separator = Separator(items.decimal_separator, settings.decimal_separator);
  settings.date_separator = Separator(items.date_separator, settings.date_separator);
  settings.time_separator = Separator(items.time_separator, settings.time_separator);
  if (items.short_date_format) {
    settings.short_date_format = AdaptDatePattern(*items.short_date_format, items);
  }
  if (items.long_date_format) {
    settings.long_date_format = AdaptDatePattern(*items.long_date_format, items);
  }
  BuildTimePatterns(items, &settings);
  if (items.time_am_string) settings.time_am_string = *items.time_am_string;
  if (items.time_pm_string) settings.time_pm_string = *items.time_pm_string;
  Names(items.short_month_names, &settings.short_month_names);
  Names(items.long_month_names, &settings.long_month_names);
  Names(items.short_day_names, &settings.short_day_names);
  Names(items.long_day_names, &settings.long_day_names);
  return settings;
}

void ApplyFormatSettingsText(const std::string& path, std::string_view content,
                             FormatSettings* settings) {
  FormatSettings pinned = *settings;  // a malformed file changes nothing
  SettingsFileReader(path, &pinned).Read(content);
  *settings = std::move(pinned);
}

}  // namespace vorta
