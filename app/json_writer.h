// A JSON document written as it goes, for the operator's commands (--json):
// objects, arrays, strings, integers, booleans and null, indented two blanks
// per level. Every string comes out valid: control characters are escaped
// and bytes that are not UTF-8 become U+FFFD, whatever a database held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorta {

class JsonWriter {
 public:
  // Inside an object every value follows a Key; inside an array none does.
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view text);
  void Int(int64_t value);
  void Bool(bool value);
  void Null();

  // Key and value in one call; an empty optional writes null.
  void Field(std::string_view key, std::string_view text);
  void Field(std::string_view key, const char* text) { Field(key, std::string_view(text)); }
  void Field(std::string_view key, const std::string& text) { Field(key, std::string_view(text)); }
  void Field(std::string_view key, int64_t value);
  void Field(std::string_view key, int value) { Field(key, static_cast<int64_t>(value)); }
  void Field(std::string_view key, bool value);
  void Field(std::string_view key, const std::optional<int64_t>& value);
  void Field(std::string_view key, const std::optional<std::string>& text);

  // The document, ending with a line break. REQUIRES: every container closed.
  std::string Finish();

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void NewLine();

  std::string out_;
  std::vector<bool> has_items_;  // per open container
  bool after_key_ = false;
};

}  // namespace vorta
