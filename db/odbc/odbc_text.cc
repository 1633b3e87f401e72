#include "db/odbc/odbc_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "base/date_time.h"

namespace vorta {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at `pos`, advancing it; kReplacement (and one
// byte) for anything that is not a shortest-form scalar value.
char32_t DecodeUtf8(std::string_view text, size_t* pos) {
  const auto lead = static_cast<unsigned char>(text[*pos]);
  ++*pos;
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  size_t p = *pos;
  for (int i = 0; i < extra; ++i, ++p) {
    if (p >= text.size() || (static_cast<unsigned char>(text[p]) & 0xC0) != 0x80) {
      return kReplacement;
    }
    c = (c << 6) | (static_cast<unsigned char>(text[p]) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  *pos = p;
  return c;
}

bool IsPlainValue(std::string_view value) {
  if (value.empty()) return true;
  if (value.front() == ' ' || value.back() == ' ') return false;
  for (char c : value) {
    if (c == ';' || c == '{' || c == '}' || c == '=' || c == '\0') return false;
  }
  return true;
}

bool IsWordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0x80;
}

// The index after a run that opens with sql[pos] and is not SQL to rewrite: a
// quoted string or name (a doubled quote stands for one) or a comment; `pos`
// itself when none opens there.
size_t SkipOpaque(std::string_view sql, size_t pos) {
  const char c = sql[pos];
  if (sql.substr(pos, 2) == "--") {
    const size_t eol = sql.find('\n', pos);
    return eol == std::string_view::npos ? sql.size() : eol + 1;
  }
  if (sql.substr(pos, 2) == "/*") {
    const size_t close = sql.find("*/", pos + 2);
    return close == std::string_view::npos ? sql.size() : close + 2;
  }
  const char close = c == '[' ? ']' : c;
  if (c != '\'' && c != '"' && c != '`' && c != '[') return pos;
  for (size_t i = pos + 1; i < sql.size(); ++i) {
    if (sql[i] != close) continue;
    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return sql.size();
}

// Skips blanks and comments from `pos`.
size_t SkipBlank(std::string_view sql, size_t pos) {
  while (pos < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[pos]))) {
      ++pos;
    } else if (sql.substr(pos, 2) == "--" || sql.substr(pos, 2) == "/*") {
      pos = SkipOpaque(sql, pos);
    } else {
      break;
    }
  }
  return pos;
}

// The word at `pos` (empty when none starts there).
std::string_view WordAt(std::string_view sql, size_t pos) {
  size_t end = pos;
  while (end < sql.size() && IsWordByte(sql[end])) ++end;
  return sql.substr(pos, end - pos);
}

// Reads exactly `count` digits at `pos`.
bool ReadDigits(std::string_view text, size_t pos, size_t count, int* out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  *out = value;
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Milliseconds of "HH:MM:SS[.f...]" at `pos` to the end of `text`, the
// fraction rounded half up; -1 when malformed.
int64_t TimeOfDayMs(std::string_view text, size_t pos) {
  int hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, pos, 2, &hour) || text.substr(pos + 2, 1) != ":" ||
      !ReadDigits(text, pos + 3, 2, &minute) || text.substr(pos + 5, 1) != ":" ||
      !ReadDigits(text, pos + 6, 2, &second) || hour > 23 || minute > 59 || second > 59) {
    return -1;
  }
  int64_t ms = ((hour * 60 + minute) * 60 + second) * int64_t{1000};
  pos += 8;
  if (pos == text.size()) return ms;
  const size_t digits = text.size() - pos - 1;
  int64_t nanos = 0;
  if (text[pos] != '.' || digits < 1 || digits > 9) return -1;
  for (size_t i = 0; i < 9; ++i) {
    const char c = i < digits ? text[pos + 1 + i] : '0';
    if (c < '0' || c > '9') return -1;
    nanos = nanos * 10 + (c - '0');
  }
  return ms + (nanos + 500000) / 1000000;
}

// A bare day count, as the SQLite driver renders a REAL.
bool ParseDayCount(std::string_view text, DateTime* out) {
  double days = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(days)) {
    return false;
  }
  // The years 100 to 9999, as the SQLite layer reads day counts; before the
  // epoch the time of day is subtracted, so the first day's times lie below
  // its midnight.
  constexpr double kFirstMidnight = static_cast<double>(DaysFromCivil(100, 1, 1) - kEpochFrom1970);
  if (!(days > kFirstMidnight - 1 && days < static_cast<double>(kLastDay + 1))) return false;
  out->days = days;
  return true;
}

}  // namespace

bool ParseOdbcDateTime(std::string_view text, DateTime* out) {
  int year = 0, month = 0, day = 0;
  if (!ReadDigits(text, 0, 4, &year) || text.substr(4, 1) != "-" ||
      !ReadDigits(text, 5, 2, &month) || text.substr(7, 1) != "-" ||
      !ReadDigits(text, 8, 2, &day)) {
    return ParseDayCount(text, out);
  }
  if (year < 100 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return false;
  }
  int64_t ms = 0;
  if (text.size() > 10) {
    if (text[10] != ' ' && text[10] != 'T') return false;
    ms = TimeOfDayMs(text, 11);
    if (ms < 0) return false;
  }
  // A fraction rounded up to the next midnight moves to the next day, whose
  // time of day is 0 (before 1899-12-30 the day count is negative while the
  // time still counts forward, so the day cannot take the carry by adding).
  const DateTime midnight = MakeDateTime(year, month, day);
  if (ms == kMillisecondsPerDay) {
    if (year == 9999 && month == 12 && day == 31) return false;
    out->days = midnight.days + 1;
    return true;
  }
  *out = MakeDateTime(year, month, day, 0, 0, 0, static_cast<int>(ms));
  return true;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    const char32_t c = DecodeUtf8(utf8, &pos);
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::string QuoteOdbcValue(std::string_view value) {
  if (IsPlainValue(value)) return std::string(value);
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

std::string DatabaseFileName(std::string_view file) {
  const size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  const size_t dot = file.rfind('.');
  if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
  return std::string(file);
}

std::optional<std::string> PasswordProblem(std::string_view password, PasswordForm form) {
  if (password.find('\0') != std::string_view::npos) return "it holds a NUL character";
  if (form == PasswordForm::kQuoted || IsPlainValue(password)) return std::nullopt;
  return "it holds a character the Access driver cannot take in PWD (one of ; { } =, or a "
         "blank at either end): give the database a password without them";
}

std::string OdbcConnectionString(std::string_view connection_template, std::string_view file,
                                 std::string_view password, PasswordForm form) {
  // Both values are quoted before either is put in: a file name holding
  // "{name}" stays text.
  const std::string quoted_file = QuoteOdbcValue(file);
  const std::string quoted_name = QuoteOdbcValue(DatabaseFileName(file));
  std::string text;
  for (size_t pos = 0; pos < connection_template.size();) {
    const std::string_view rest = connection_template.substr(pos);
    if (rest.starts_with("{file}")) {
      text += quoted_file;
      pos += 6;
    } else if (rest.starts_with("{name}")) {
      text += quoted_name;
      pos += 6;
    } else {
      text += connection_template[pos++];
    }
  }
  if (!password.empty()) {
    if (!text.empty() && text.back() != ';') text += ';';
    // Bare when plain: the Access driver reads braces in PWD literally.
    text += "PWD=";
    text += form == PasswordForm::kBareOnly ? std::string(password) : QuoteOdbcValue(password);
  }
  return text;
}

bool IsPlainDriverName(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7F && c != '{' && c != '}' && c != ';' && c != '=';
  });
}

std::optional<std::string> FindOdbcItem(std::string_view connection_string, std::string_view key) {
  size_t pos = 0;
  while (pos < connection_string.size()) {
    const size_t equals = connection_string.find('=', pos);
    if (equals == std::string_view::npos) break;
    std::string_view item_key = connection_string.substr(pos, equals - pos);
    while (!item_key.empty() && item_key.front() == ' ') item_key.remove_prefix(1);
    while (!item_key.empty() && item_key.back() == ' ') item_key.remove_suffix(1);
    std::string value;
    pos = equals + 1;
    if (pos < connection_string.size() && connection_string[pos] == '{') {
      for (++pos; pos < connection_string.size(); ++pos) {
        if (connection_string[pos] != '}') {
          value += connection_string[pos];
        } else if (pos + 1 < connection_string.size() && connection_string[pos + 1] == '}') {
          value += '}';
          ++pos;
        } else {
          ++pos;
          break;
        }
      }
      const size_t semicolon = connection_string.find(';', pos);
      pos = semicolon == std::string_view::npos ? connection_string.size() : semicolon + 1;
    } else {
      const size_t semicolon = connection_string.find(';', pos);
      const size_t end = semicolon == std::string_view::npos ? connection_string.size() : semicolon;
      value = connection_string.substr(pos, end - pos);
      pos = end + 1;
    }
    if (EqualsNoCase(item_key, key)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> AccessTemplate(const std::vector<std::string>& installed,
                                          std::string_view pinned) {
  if (!pinned.empty()) return "Driver={" + std::string(pinned) + "};DBQ={file}";
  for (std::string_view driver : kAccessDrivers) {
    for (const std::string& name : installed) {
      if (EqualsNoCase(name, driver)) return "Driver={" + name + "};DBQ={file}";
    }
  }
  return std::nullopt;
}

PositionalSql ToPositionalMarkers(std::string_view sql) {
  PositionalSql result;
  result.sql.reserve(sql.size());
  for (size_t pos = 0; pos < sql.size();) {
    const size_t skipped = SkipOpaque(sql, pos);
    if (skipped != pos) {
      result.sql.append(sql.substr(pos, skipped - pos));
      pos = skipped;
      continue;
    }
    if (sql[pos] == ';' && SkipBlank(sql, pos + 1) < sql.size()) {
      const size_t next = SkipBlank(sql, pos + 1);
      result.several_statements = result.several_statements || sql[next] != ';';
    }
    // "::" is a cast in some dialects, and a word character before ":"
    // makes it part of a time literal or a name, not a parameter.
    const bool marker = sql[pos] == ':' && pos + 1 < sql.size() && IsWordByte(sql[pos + 1]) &&
                        (pos == 0 || (sql[pos - 1] != ':' && !IsWordByte(sql[pos - 1])));
    if (!marker) {
      result.sql += sql[pos++];
      continue;
    }
    const std::string_view name = WordAt(sql, pos + 1);
    result.params.emplace_back(name);
    result.sql += '?';
    pos += 1 + name.size();
  }
  return result;
}

TopSplit SplitTop(std::string_view sql) {
  TopSplit split{std::string(sql), std::nullopt};
  size_t pos = SkipBlank(sql, 0);
  if (!EqualsNoCase(WordAt(sql, pos), "select")) return split;
  pos = SkipBlank(sql, pos + 6);
  const std::string_view quantifier = WordAt(sql, pos);
  if (EqualsNoCase(quantifier, "distinct") || EqualsNoCase(quantifier, "all")) {
    pos = SkipBlank(sql, pos + quantifier.size());
  }
  const size_t top_begin = pos;
  if (!EqualsNoCase(WordAt(sql, pos), "top")) return split;
  pos = SkipBlank(sql, pos + 3);
  const std::string_view count = WordAt(sql, pos);
  if (count.empty() || count.size() > 9) return split;
  int64_t rows = 0;
  for (char c : count) {
    if (c < '0' || c > '9') return split;
    rows = rows * 10 + (c - '0');
  }
  const size_t top_end = pos + count.size();
  split.sql = std::string(sql.substr(0, top_begin)) + std::string(sql.substr(top_end));
  split.rows = rows;
  return split;
}

}  // namespace vorta
