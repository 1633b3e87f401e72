/*
 * Converts text between the program's own forms and those an ODBC driver takes or returns: dates,
 * UTF-16, connection strings and SQL parameter markers. One test for plain values decides both
 * when a connection value gets braces and when a password that must stay bare is refused, so the
 * two cannot drift apart. The connection string builder does not check the password, so
 * PasswordProblem has to pass it first, with the same form. The functions keep no state between
 * calls.
 */
#include "db/odbc/odbc_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "base/date_time.h"
#include "base/utf8.h"
#include "db/field_text.h"

namespace vorta {
namespace {

// Whether a connection string value can stand without braces. Blanks inside are fine ("My Db"),
// but one at either end is not, nor is a character that delimits items.
bool IsPlainValue(std::string_view value) {
  if (value.empty()) return true;
  if (value.front() == ' ' || value.back() == ' ') return false;
  for (char c : value) {
    if (c == ';' || c == '{' || c == '}' || c == '=' || c == '\0') return false;
  }
  return true;
}

// Bytes from 0x80 up count as word bytes, so a UTF-8 parameter name is taken whole. The cast
// matters: std::isalnum is undefined for a negative char.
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
  // Only "[" closes with a different character; the quotes close with themselves.
  const char close = c == '[' ? ']' : c;
  if (c != '\'' && c != '"' && c != '`' && c != '[') return pos;
  for (size_t i = pos + 1; i < sql.size(); ++i) {
    if (sql[i] != close) continue;
    // In 'it''s' the scan steps over both middle quotes and stops after the last one. A bracketed
    // name ends at its first "]".
    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  // An unclosed quote takes the rest of the text, so nothing after it is rewritten.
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

// A bare day count, as the SQLite driver renders a REAL.
bool ParseDayCount(std::string_view text, DateTime* out) {
  double days = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  // The number must use up the whole text, or "12abc" would pass as day 12. std::from_chars also
  // accepts "inf" and "nan", hence the finite test.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(days)) {
    return false;
  }
  const DateTime value{days};
  if (!IsInDateRange(value)) return false;
  *out = value;
  return true;
}

}  // namespace

// Date text is tried first; the day count is only the fallback.
bool ParseOdbcDateTime(std::string_view text, DateTime* out) {
  return ParseDateText(text, out, kDriverFractionDigits) || ParseDayCount(text, out);
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    const std::string_view rest = utf8.substr(pos);
    const Utf8Char c = ReadUtf8(rest);
    const char32_t code_point = CodePointOf(rest, c);
    if (code_point < 0x10000) {
      out.push_back(static_cast<char16_t>(code_point));
    } else {
      // Beyond 0xFFFF a character needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
      // gives 0xD83D and 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
    }
    pos += c.length;
  }
  return out;
}

// Braces the value when it is not plain and doubles each "}" inside, so "a}b" becomes "{a}}b}".
// FindOdbcItem undoes this.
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
  // Only the last extension goes ("Sales.old.mdb" gives "Sales.old"), and a name such as ".mdb"
  // stays whole instead of becoming empty.
  if (dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
  return std::string(file);
}

// Returns the reason a password cannot be used, or nullopt. A NUL is refused in either form; the
// other characters matter only where braces are not possible.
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
    // The bare form is appended unchanged, so a ";" in it would end the item early.
    text += form == PasswordForm::kBareOnly ? std::string(password) : QuoteOdbcValue(password);
  }
  return text;
}

// AccessTemplate puts a pinned name between braces without escaping, so such a name should pass
// this test. Parentheses and "*" are allowed.
bool IsPlainDriverName(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7F && c != '{' && c != '}' && c != ';' && c != '=';
  });
}

// Finds the first item with this key, ignoring case, and returns its value unquoted: empty when
// the item has no value, nullopt when there is no such item. Values are consumed before keys are
// compared, so in "DBQ={a;PWD=b}" no PWD is found.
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
      // Whatever stands between the closing brace and the next semicolon is dropped.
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

// A pinned name wins without a look at `installed`. Otherwise the order of kAccessDrivers decides,
// not that of `installed`. "{file}" stays in the text for OdbcConnectionString to fill.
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

// Replaces each ":name" with "?" and lists the names in order of appearance. A repeated name is
// listed again, since every "?" needs its own value: "a = :x OR b = :x" gives two markers and the
// names x, x.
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
    // A final semicolon followed only by blanks or comments starts no second statement. In "a;;b"
    // the first semicolon sees another one and leaves the flag alone; the second sees "b" and sets
    // it.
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

}  // namespace vorta
