#include "db/sql_text.h"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace vorta {
namespace {

enum class TokenType { kWord, kQuotedName, kString, kNumber, kPunct };

struct Token {
  TokenType type;
  std::string text;  // a quoted name without its quotes
  size_t begin;
  size_t end;
};

bool IsWordByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// Skips blanks and comments from `pos`; returns the next position.
size_t SkipBlank(std::string_view sql, size_t pos) {
  while (pos < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[pos]))) {
      ++pos;
    } else if (sql.substr(pos, 2) == "--") {
      const size_t eol = sql.find('\n', pos);
      pos = eol == std::string_view::npos ? sql.size() : eol + 1;
    } else if (sql.substr(pos, 2) == "/*") {
      const size_t close = sql.find("*/", pos + 2);
      pos = close == std::string_view::npos ? sql.size() : close + 2;
    } else {
      break;
    }
  }
  return pos;
}

// Reads a quoted run opened by sql[pos]; a doubled closing quote stands for one.
Token ReadQuoted(std::string_view sql, size_t pos, char close, TokenType type) {
  Token token{type, "", pos, sql.size()};
  for (size_t i = pos + 1; i < sql.size(); ++i) {
    if (sql[i] != close) {
      token.text += sql[i];
    } else if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
      token.text += close;
      ++i;
    } else {
      token.end = i + 1;
      break;
    }
  }
  return token;
}

Token ReadToken(std::string_view sql, size_t pos) {
  const char c = sql[pos];
  if (c == '\'') return ReadQuoted(sql, pos, '\'', TokenType::kString);
  if (c == '"') return ReadQuoted(sql, pos, '"', TokenType::kQuotedName);
  if (c == '`') return ReadQuoted(sql, pos, '`', TokenType::kQuotedName);
  if (c == '[') return ReadQuoted(sql, pos, ']', TokenType::kQuotedName);
  if (!IsWordByte(c)) return Token{TokenType::kPunct, std::string(1, c), pos, pos + 1};
  size_t end = pos;
  while (end < sql.size() && IsWordByte(sql[end])) ++end;
  const bool number = std::isdigit(static_cast<unsigned char>(c)) != 0;
  return Token{number ? TokenType::kNumber : TokenType::kWord,
               std::string(sql.substr(pos, end - pos)), pos, end};
}

std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  for (size_t pos = SkipBlank(sql, 0); pos < sql.size(); pos = SkipBlank(sql, pos)) {
    tokens.push_back(ReadToken(sql, pos));
    pos = tokens.back().end;
  }
  return tokens;
}

bool IsWord(const std::vector<Token>& tokens, size_t i, std::string_view word) {
  return i < tokens.size() && tokens[i].type == TokenType::kWord &&
         EqualsNoCase(tokens[i].text, word);
}

bool IsPunct(const std::vector<Token>& tokens, size_t i, char c) {
  return i < tokens.size() && tokens[i].type == TokenType::kPunct && tokens[i].text[0] == c;
}

// Words that end a table reference or its alias in a FROM clause.
constexpr std::array<std::string_view, 22> kFromKeywords = {
    "where",  "group", "order", "limit",   "having", "union",    "intersect", "except",
    "window", "left",  "right", "full",    "inner",  "outer",    "cross",     "natural",
    "join",   "on",    "using", "indexed", "not",    "returning"};

bool IsFromKeyword(const Token& token) {
  if (token.type != TokenType::kWord) return false;
  for (std::string_view word : kFromKeywords) {
    if (EqualsNoCase(token.text, word)) return true;
  }
  return false;
}

bool EndsFromClause(const Token& token) {
  static constexpr std::array<std::string_view, 9> kEnd = {
      "where", "group", "order", "limit", "having", "union", "intersect", "except", "window"};
  if (token.type != TokenType::kWord) return false;
  for (std::string_view word : kEnd) {
    if (EqualsNoCase(token.text, word)) return true;
  }
  return false;
}

bool IsName(const Token& token) {
  return token.type == TokenType::kQuotedName ||
         (token.type == TokenType::kWord && !IsFromKeyword(token));
}

// Index after the parenthesised group opening at `i`.
size_t SkipGroup(const std::vector<Token>& tokens, size_t i) {
  int depth = 0;
  for (; i < tokens.size(); ++i) {
    if (IsPunct(tokens, i, '(')) ++depth;
    if (IsPunct(tokens, i, ')') && --depth == 0) return i + 1;
  }
  return i;
}

// Reads one table reference at `i`; returns the index after it and its alias.
size_t ReadTableRef(const std::vector<Token>& tokens, size_t i, TableRef* ref) {
  if (IsPunct(tokens, i, '(')) {
    i = SkipGroup(tokens, i);
  } else if (i < tokens.size() && IsName(tokens[i])) {
    ref->table = tokens[i++].text;
    if (IsPunct(tokens, i, '.') && i + 1 < tokens.size()) {  // schema.table
      ref->table = tokens[i + 1].text;
      i += 2;
    }
  }
  if (IsWord(tokens, i, "as")) ++i;
  if (i < tokens.size() && IsName(tokens[i])) ref->alias = tokens[i++].text;
  return i;
}

}  // namespace

TopSplit SplitTop(std::string_view sql) {
  TopSplit split{std::string(sql), std::nullopt};
  const std::vector<Token> tokens = Tokenize(sql);
  if (!IsWord(tokens, 0, "select")) return split;
  size_t i = 1;
  if (IsWord(tokens, i, "distinct") || IsWord(tokens, i, "all")) ++i;
  if (!IsWord(tokens, i, "top") || i + 1 >= tokens.size()) return split;
  const Token& count = tokens[i + 1];
  if (count.type != TokenType::kNumber || count.text.size() > 9) return split;
  int64_t rows = 0;
  for (char c : count.text) {
    if (c < '0' || c > '9') return split;
    rows = rows * 10 + (c - '0');
  }
  split.sql = std::string(sql.substr(0, tokens[i].begin)) + std::string(sql.substr(count.end));
  split.rows = rows;
  return split;
}

std::string RewriteTop(std::string_view sql) {
  TopSplit split = SplitTop(sql);
  if (!split.rows) return split.sql;
  std::string& out = split.sql;
  while (!out.empty() &&
         (std::isspace(static_cast<unsigned char>(out.back())) || out.back() == ';'))
    out.pop_back();
  return out + " limit " + std::to_string(*split.rows);
}

std::vector<TableRef> FromTables(std::string_view sql) {
  const std::vector<Token> tokens = Tokenize(sql);
  size_t i = 0;
  while (i < tokens.size() && !IsWord(tokens, i, "from")) {
    i = IsPunct(tokens, i, '(') ? SkipGroup(tokens, i) : i + 1;
  }
  std::vector<TableRef> tables;
  while (++i < tokens.size()) {
    TableRef ref;
    i = ReadTableRef(tokens, i, &ref);
    tables.push_back(std::move(ref));
    // Skip the join condition up to the next table reference or the clause's end.
    while (i < tokens.size() && !IsPunct(tokens, i, ',') && !IsWord(tokens, i, "join") &&
           !EndsFromClause(tokens[i])) {
      i = IsPunct(tokens, i, '(') ? SkipGroup(tokens, i) : i + 1;
    }
    if (i >= tokens.size() || EndsFromClause(tokens[i])) break;
  }
  return tables;
}

KindGroup GroupOf(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kInteger:
    case ColumnKind::kAutoIncrement:
      return KindGroup::kInteger;
    case ColumnKind::kFloat:
      return KindGroup::kFloat;
    case ColumnKind::kDecimal:
      return KindGroup::kDecimal;
    case ColumnKind::kBoolean:
      return KindGroup::kBoolean;
    case ColumnKind::kDateTime:
      return KindGroup::kDateTime;
    case ColumnKind::kText:
    case ColumnKind::kLongText:
      return KindGroup::kText;
  }
  return KindGroup::kText;
}

std::string_view KindName(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kInteger:
      return "integer";
    case ColumnKind::kAutoIncrement:
      return "auto-increment integer";
    case ColumnKind::kFloat:
      return "floating-point";
    case ColumnKind::kDecimal:
      return "decimal";
    case ColumnKind::kBoolean:
      return "boolean";
    case ColumnKind::kDateTime:
      return "date-time";
    case ColumnKind::kText:
      return "text";
    case ColumnKind::kLongText:
      return "long text";
  }
  return "unknown";
}

bool IsBlankSql(std::string_view text) {
  for (size_t pos = SkipBlank(text, 0); pos < text.size(); pos = SkipBlank(text, pos + 1)) {
    if (text[pos] != ';') return false;
  }
  return true;
}

}  // namespace vorta
