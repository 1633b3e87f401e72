// A small JSON reader for the tests of the operator's --json output: parses a
// whole document strictly (one value, nothing after it) into a tree that the
// tests walk field by field. Fails the test on anything that is not JSON.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorta::testing {

struct Json {
  enum class Type { kNull, kBool, kInt, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;
  std::vector<Json> items;             // kArray
  std::map<std::string, Json> fields;  // kObject
  std::vector<std::string> keys;       // kObject: the keys in document order

  bool is_null() const { return type == Type::kNull; }
  // The field `key` of an object; fails the test (and gives a null) when absent.
  const Json& operator[](std::string_view key) const;
  // Item `index` of an array; fails the test when out of range.
  const Json& operator[](size_t index) const;
  size_t size() const { return type == Type::kArray ? items.size() : fields.size(); }
};

// Parses `text`; a malformed document fails the test and gives a null.
Json ParseJson(std::string_view text);

}  // namespace vorta::testing
