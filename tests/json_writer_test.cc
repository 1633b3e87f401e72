/*
 * Compares the writer's finished text byte by byte with what is expected, first for nested
 * containers and then for single strings with awkward bytes. The string cases are also read back
 * with the tests' own JSON reader, so an output must be both the expected one and valid.
 */
#include "app/json_writer.h"

#include <gtest/gtest.h>

#include "tests/json_reader.h"

namespace vorta {
namespace {

TEST(JsonWriter, NestsAndIndentsContainers) {
  JsonWriter json;
  json.BeginObject();
  json.Field("version", 1);
  json.Key("list");
  json.BeginArray();
  json.Int(-5);
  json.Bool(false);
  json.Null();
  json.BeginObject();
  json.EndObject();
  json.EndArray();
  json.Key("empty");
  json.BeginArray();
  json.EndArray();
  json.Field("none", std::optional<int64_t>());
  json.EndObject();
  // Containers without content stay on one line, and an empty optional is written as null.
  EXPECT_EQ(json.Finish(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"list\": [\n"
            "    -5,\n"
            "    false,\n"
            "    null,\n"
            "    {}\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": null\n"
            "}\n");
}

TEST(JsonWriter, EveryStringComesOutValidWhateverTheDatabaseHeld) {
  // The control-character case gives its length, 17, because the text would otherwise end at the
  // NUL inside it. Bytes that are not UTF-8 are replaced one by one, so the three-byte surrogate
  // gives three U+FFFD.
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"quote \" and \\ backslash", "\"quote \\\" and \\\\ backslash\""},
      {std::string_view("tab\tnew\nnul\0bell\x07", 17),
       "\"tab\\u0009new\\u000anul\\u0000bell\\u0007\""},
      {"a\xE9z", "\"a\xEF\xBF\xBDz\""},                              // Latin-1 byte: U+FFFD
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"ma\xC3\xB1"
       "ana \xE2\x82\xAC",
       "\"ma\xC3\xB1"
       "ana \xE2\x82\xAC\""},
  };
  for (const auto& c : cases) {
    JsonWriter json;
    json.String(c.text);
    EXPECT_EQ(json.Finish(), std::string(c.json) + "\n");
    const testing::Json parsed = testing::ParseJson(json.Finish());
    EXPECT_EQ(parsed.type, testing::Json::Type::kString) << c.json;
  }
}

}  // namespace
}  // namespace vorta
