#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorta {
namespace {

// How ReadUtf8 splits `text` from its start: each character's length, an
// ill-formed subpart written as its negated length.
std::vector<int> Split(std::string_view text) {
  std::vector<int> parts;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = ReadUtf8(text.substr(pos));
    parts.push_back(c.valid ? static_cast<int>(c.length) : -static_cast<int>(c.length));
    pos += c.length;
  }
  return parts;
}

TEST(Utf8, ReadsWellFormedCharactersAndMaximalIllFormedSubparts) {
  const struct {
    int line;
    std::string text;
    std::vector<int> parts;
  } cases[] = {
      {__LINE__, "a\t\x7F", {1, 1, 1}},
      {__LINE__, "\xC2\x80\xDF\xBF", {2, 2}},          // U+0080, U+07FF
      {__LINE__, "\xE0\xA0\x80\xEF\xBF\xBF", {3, 3}},  // U+0800, U+FFFF
      {__LINE__, "\xED\x9F\xBF\xEE\x80\x80", {3, 3}},  // U+D7FF, U+E000 around the surrogates
      {__LINE__, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {4, 4}},  // U+10000, U+10FFFF
      // Overlong forms.
      {__LINE__, "\xC0\xAF\xC1\xBF", {-1, -1, -1, -1}},
      {__LINE__, "\xE0\x9F\xBF", {-1, -1, -1}},
      {__LINE__, "\xF0\x8F\xBF\xBF", {-1, -1, -1, -1}},
      // Encoded surrogates U+D800 and U+DFFF.
      {__LINE__, "\xED\xA0\x80", {-1, -1, -1}},
      {__LINE__, "\xED\xBF\xBF", {-1, -1, -1}},
      // Above U+10FFFF, and lead bytes that begin nothing.
      {__LINE__, "\xF4\x90\x80\x80", {-1, -1, -1, -1}},
      {__LINE__, "\xF5\x80\xFF", {-1, -1, -1}},
      // A lone continuation byte; truncated sequences are one subpart each.
      {__LINE__, "\x80z", {-1, 1}},
      {__LINE__, "\xE2\x82z", {-2, 1}},
      {__LINE__, "\xF0\x9F\x98z", {-3, 1}},
      {__LINE__, "\xF0\x9F\x98", {-3}},
      {__LINE__, "\xE2", {-1}},
      {__LINE__, "\xE2\x82\xE2\x82\xAC", {-2, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.text), c.parts) << "case at line " << c.line;
    bool valid = true;
    for (int part : c.parts) valid = valid && part > 0;
    EXPECT_EQ(IsValidUtf8(c.text), valid) << "case at line " << c.line;
    EXPECT_EQ(CodePoints(c.text), c.parts.size()) << "case at line " << c.line;
  }
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_EQ(CodePoints(""), 0u);
}

// The code points of `text` as CodePointOf reads them, character by character.
std::u32string Decode(std::string_view text) {
  std::u32string out;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = ReadUtf8(text.substr(pos));
    out.push_back(CodePointOf(text.substr(pos), c));
    pos += c.length;
  }
  return out;
}

// Each maximal ill-formed subpart is one U+FFFD, so a truncated sequence
// costs one replacement and the character after it survives.
TEST(Utf8, DecodesCodePointsAndOneReplacementPerIllFormedSubpart) {
  const struct {
    int line;
    std::string text;
    std::u32string code_points;
  } cases[] = {
      {__LINE__, "a\x7F", U"a\x7F"},
      {__LINE__, "\xC3\xB1\xDF\xBF", U"\u00F1\u07FF"},
      {__LINE__, "\xE2\x82\xAC\xEF\xBF\xBF", U"\u20AC\uFFFF"},
      {__LINE__, "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", U"\U0001F600\U0010FFFF"},
      {__LINE__, "\xE2\x82\x41", U"\uFFFDA"},
      {__LINE__, "\xF0\x9F\x98z", U"\uFFFDz"},
      {__LINE__, "\xE2\x82\xE2\x82\xAC", U"\uFFFD\u20AC"},
      {__LINE__, "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {__LINE__, "\xC0\xAF", U"\uFFFD\uFFFD"},
      {__LINE__, "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {__LINE__, "\x80", U"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.text), c.code_points) << "case at line " << c.line;
    EXPECT_EQ(CodePoints(c.text), c.code_points.size()) << "case at line " << c.line;
  }
}

TEST(Utf8, AppendCodePointWritesEachScalarValueAndReplacesTheRest) {
  std::string text;
  for (char32_t c : {U'a', U'\u00F1', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    AppendCodePoint(c, &text);
  }
  EXPECT_EQ(text, "a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(Decode(text), U"a\u00F1\u20AC\U0001F600\U0010FFFF");
  std::string replaced;
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    AppendCodePoint(c, &replaced);
  }
  EXPECT_EQ(replaced, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, Utf16PrefixNeverSplitsACharacter) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const struct {
    int line;
    std::string text;
    size_t units;
    size_t bytes;
  } cases[] = {
      {__LINE__, "abc", 5, 3},
      {__LINE__, "abcdef", 5, 5},
      {__LINE__, "abcd" + emoji, 5, 4},
      {__LINE__, "abc" + emoji + "z", 5, 7},
      {__LINE__, "\xC3\xB1\xC3\xB1\xC3\xB1", 2, 4},
      {__LINE__, "\xE2\x82\xAC\xE2\x82\xAC", 1, 3},
      {__LINE__, "abc", 0, 0},
      // An ill-formed subpart converts to one U+FFFD: one unit, never split.
      {__LINE__,
       "a\xF0\x9F\x98"
       "bc",
       2, 4},
      {__LINE__, "a\xED\xA0\x80", 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16Prefix(c.text, c.units), c.bytes) << "case at line " << c.line;
  }
}

}  // namespace
}  // namespace vorta
