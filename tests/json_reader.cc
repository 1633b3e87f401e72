/*
 * Parses JSON text by recursive descent over a string view with one shared cursor. Document asks
 * Value for the root, Value looks at the next byte and hands over to the reader of that kind, and
 * objects and arrays call Value again for what they hold. The first error becomes a test failure
 * and moves the cursor to the end, so the loops stop, the callers return and the result is a null.
 * Lookups in the finished tree report a miss the same way and give a shared null, so a chain of
 * lookups can go on.
 */
#include "tests/json_reader.h"

#include <gtest/gtest.h>

namespace vorta::testing {
namespace {

// Both lookups return this by reference, so it must outlive every tree.
const Json kMissing;

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  Json Document() {
    Json value = Value();
    Blanks();
    if (pos_ != text_.size()) Fail("content after the document");
    return failed_ ? Json() : value;
  }

 private:
  // Only the first error is reported: the later ones follow from the cursor having jumped to the
  // end.
  void Fail(const std::string& what) {
    if (!failed_) ADD_FAILURE() << "bad JSON at byte " << pos_ << ": " << what;
    failed_ = true;
    pos_ = text_.size();
  }

  void Blanks() {
    while (pos_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
  }

  bool Take(char c) {
    Blanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected '") + c + "'");
  }

  // Near the end of the text substr gives a shorter piece, which compares unequal. The cursor must
  // not be past the end here; Value checks that first.
  bool Word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Json Value() {
    Blanks();
    Json value;
    if (pos_ >= text_.size()) {
      Fail("expected a value");
    } else if (text_[pos_] == '{') {
      Object(&value);
    } else if (text_[pos_] == '[') {
      Array(&value);
    } else if (text_[pos_] == '"') {
      value.type = Json::Type::kString;
      value.text = String();
    } else if (Word("true")) {
      value.type = Json::Type::kBool;
      value.boolean = true;
    } else if (Word("false")) {
      value.type = Json::Type::kBool;
    } else if (Word("null")) {
      value.type = Json::Type::kNull;
    } else {
      value.type = Json::Type::kInt;
      value.integer = Integer();
    }
    return value;
  }

  void Object(Json* value) {
    value->type = Json::Type::kObject;
    ++pos_;
    if (Take('}')) return;
    do {
      Blanks();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a key");
      std::string key = String();
      // Without this check the map would keep the last value while `keys` listed the name twice.
      if (value->fields.count(key) != 0) Fail("key \"" + key + "\" twice");
      Expect(':');
      value->keys.push_back(key);
      value->fields[key] = Value();
    } while (Take(','));
    Expect('}');
  }

  // A trailing comma is an error: in "[1,]" Value meets the bracket and Integer finds no digit.
  void Array(Json* value) {
    value->type = Json::Type::kArray;
    ++pos_;
    if (Take(']')) return;
    do {
      value->items.push_back(Value());
    } while (Take(','));
    Expect(']');
  }

  // Takes whole numbers only: "1.5" gives 1 and leaves ".5", which the caller rejects.
  int64_t Integer() {
    const size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == start || (pos_ - start == 1 && text_[start] == '-')) {
      Fail("expected a value");
      return 0;
    }
    return std::stoll(std::string(text_.substr(start, pos_ - start)));
  }

  std::string String() {
    std::string out;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      // Unsigned, so that UTF-8 bytes from 0x80 up do not count as below 0x20.
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c < 0x20) Fail("raw control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= text_.size()) break;
      const char escape = text_[pos_++];
      // The two strings run in parallel: 'n' is at index 5 of the first, the newline at index 5 of
      // the second.
      const std::string_view simple = "\"\\/bfnrt";
      const std::string_view meaning = "\"\\/\b\f\n\r\t";
      if (const size_t k = simple.find(escape); k != std::string_view::npos) {
        out += meaning[k];
      } else if (escape == 'u' && pos_ + 4 <= text_.size()) {
        AppendUtf8(std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16), &out);
        pos_ += 4;
      } else {
        Fail("bad escape");
      }
    }
    if (pos_ >= text_.size()) Fail("unterminated string");
    // After a failure this puts the cursor one past the end, so bounds checks must use < or >=,
    // not equality.
    ++pos_;
    return out;
  }

  // Escapes below U+0800 are all the writer produces (control characters).
  static void AppendUtf8(unsigned long cp, std::string* out) {
    // U+00E9 gives C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

const Json& Json::operator[](std::string_view key) const {
  const auto it = fields.find(std::string(key));
  if (type != Type::kObject || it == fields.end()) {
    ADD_FAILURE() << "no field \"" << key << "\"";
    return kMissing;
  }
  return it->second;
}

const Json& Json::operator[](size_t index) const {
  if (type != Type::kArray || index >= items.size()) {
    ADD_FAILURE() << "no item " << index;
    return kMissing;
  }
  return items[index];
}

Json ParseJson(std::string_view text) { return JsonParser(text).Document(); }

}  // namespace vorta::testing
