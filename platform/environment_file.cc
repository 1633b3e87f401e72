#include "platform/environment_file.h"

namespace vorta {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads one file, one setting at a time.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::vector<EnvironmentFileLine> Parse() {
    std::vector<EnvironmentFileLine> lines;
    while (pos_ < text_.size()) {
      SkipBlanks();
      if (pos_ >= text_.size()) break;
      const char c = text_[pos_];
      if (c == '\n') {
        NextLine();
        continue;
      }
      if (c == '#' || c == ';') {
        SkipToLineEnd();
        continue;
      }
      lines.push_back(Setting());
    }
    return lines;
  }

 private:
  EnvironmentFileLine Setting() {
    EnvironmentFileLine setting;
    setting.line = line_;
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != '\n') ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != '=') {
      SkipToLineEnd();
      return setting;  // no "=": an empty name tells the caller
    }
    std::string_view name = text_.substr(start, pos_ - start);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    setting.name = name;
    ++pos_;  // "="
    SkipBlanks();
    setting.value = Value();
    return setting;
  }

  // The value up to the end of its line (continued lines included).
  std::string Value() {
    std::string value;
    size_t kept = 0;  // length without trailing blanks outside quotes
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '\n') {
        NextLineCounted();
        break;
      }
      if (c == '\'') {
        while (pos_ < text_.size() && text_[pos_] != '\'') Take(text_[pos_++], &value);
        ++pos_;
        kept = value.size();
      } else if (c == '"') {
        DoubleQuoted(&value);
        kept = value.size();
      } else if (c == '\\') {
        if (pos_ >= text_.size()) break;
        const char next = text_[pos_++];
        if (next == '\n') {
          NextLineCounted();
          continue;  // a continued line
        }
        value += next;
        kept = value.size();
      } else {
        value += c;
        if (!IsBlank(c)) kept = value.size();
      }
    }
    value.resize(kept);
    return value;
  }

  void DoubleQuoted(std::string* value) {
    while (pos_ < text_.size() && text_[pos_] != '"') {
      const char c = text_[pos_++];
      if (c != '\\' || pos_ >= text_.size()) {
        Take(c, value);
        continue;
      }
      const char next = text_[pos_++];
      if (next == '\n') {
        NextLineCounted();
      } else if (next == '"' || next == '\\' || next == '`' || next == '$') {
        *value += next;
      } else {
        *value += '\\';
        Take(next, value);
      }
    }
    ++pos_;  // the closing quote
  }

  void Take(char c, std::string* value) {
    if (c == '\n') NextLineCounted();
    *value += c;
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  void SkipToLineEnd() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  }
  void NextLine() {
    ++pos_;
    ++line_;
  }
  void NextLineCounted() { ++line_; }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

std::vector<EnvironmentFileLine> ParseEnvironmentFile(std::string_view text) {
  return Parser(text).Parse();
}

}  // namespace vorta
