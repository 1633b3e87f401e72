#include "export/xml_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vorta {
namespace {

// Collects what the writer hands to its file, chunk by chunk.
class StringFile : public WritableFile {
 public:
  void Append(std::string_view data) override {
    text += data;
    // Only the maximum is kept, so one oversized write anywhere in a run still shows at the end.
    largest_chunk = std::max(largest_chunk, data.size());
  }
  void Sync() override {}
  void Close() override {}

  std::string text;
  size_t largest_chunk = 0;
};

// The opening bracket is in the buffer before the call, so a version that overwrote its output
// instead of appending would fail every case, even the one with empty input.
std::string Escaped(std::string_view text) {
  std::string out = "[";
  AppendEscapedText(text, &out);
  return out + "]";
}

// `n` replacement characters U+FFFD.
std::string Fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
  return out;
}

// A text and what it is written as.
struct EscapeCase {
  std::string in, out;
};

TEST(XmlWriterEscape, WritesEveryCharacterSoAReaderGetsItBackOrAReplacement) {
  const EscapeCase cases[] = {
      {"", ""},
      {"Caja 1", "Caja 1"},
      {"a&b<c>d]]>", "a&amp;b&lt;c&gt;d]]&gt;"},
      {"l1\r\nl2\tx", "l1&#13;\nl2\tx"},
      {std::string("a\0b\x01\x1F\x7F", 6), "a" + Fffd(1) + "b" + Fffd(2) + "\x7F"},
      {"ñ €\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "ñ €\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"\xEF\xBF\xBD\xEF\xBF\xBE|\xEF\xBF\xBF", Fffd(2) + "|" + Fffd(1)},
      // Ill-formed UTF-8: each maximal ill-formed prefix is one U+FFFD.
      {"a\xFF"
       "b\x80",
       "a" + Fffd(1) + "b" + Fffd(1)},
      {"\xC3", Fffd(1)},
      {"\xE2\x82", Fffd(1)},
      {"\xE2\x82x", Fffd(1) + "x"},
      {"\xF0\x9F\x98", Fffd(1)},
      {"\xC0\xAF", Fffd(2)},                  // overlong "/"
      {"\xE0\x80\xAF", Fffd(3)},              // overlong "/"
      {"\xED\xA0\x80", Fffd(3)},              // lone surrogate
      {"\xED\xA0\xBD\xED\xB8\x80", Fffd(6)},  // surrogate pair
      {"\xF4\x90\x80\x80", Fffd(4)},          // above U+10FFFF
  };
  for (const EscapeCase& c : cases)
    EXPECT_EQ(Escaped(c.in), "[" + c.out + "]") << "input: " << c.in;
}

// Texts are checked a word of 8 bytes at a time: a character that needs a
// substitute is found at every place in a word and across the end of one,
// in text escaped alone and in an element's text, and a text made only of
// such characters is written whole.
TEST(XmlWriterEscape, FindsACharacterToReplaceWhereverItFallsInAWord) {
  const EscapeCase specials[] = {
      {"&", "&amp;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"\r", "&#13;"},
      {"\t", "\t"},
      {"\n", "\n"},
      {"\x01", Fffd(1)},
      {"\xC3\xB1", "\xC3\xB1"},
      {"\xFF", Fffd(1)},
      {"\xC3", Fffd(1)},
      {"\xEF\xBF\xBE", Fffd(1)},
  };
  for (const EscapeCase& special : specials) {
    for (size_t length = 0; length <= 20; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        const std::string in = std::string(at, 'a') + special.in + std::string(length - at, 'b');
        const std::string out = std::string(at, 'a') + special.out + std::string(length - at, 'b');
        EXPECT_EQ(Escaped(in), "[" + out + "]") << "input: " << in;
        StringFile file;
        XmlWriter xml;
        const XmlDocument::Element root = xml.Begin(file, "R");
        xml.AddTextElement(root, "A", "x");
        xml.AddTextElement(root, "T", in);
        xml.Finish();
        EXPECT_EQ(file.text, std::string(kXmlDeclaration) + "<R><A>x</A><T>" + out + "</T></R>")
            << "input: " << in;
      }
    }
    std::string only_specials, expected;
    for (int i = 0; i < 19; ++i) only_specials += special.in, expected += special.out;
    EXPECT_EQ(Escaped(only_specials), "[" + expected + "]") << "input: " << only_specials;
  }
}

TEST(XmlWriter, WritesElementsInTheOrderAdded) {
  StringFile file;
  XmlWriter xml;
  const XmlDocument::Element root = xml.Begin(file, "QOLT_XML_Envelope");
  const XmlDocument::Element datos = xml.AddElement(root, "Datos");
  // Empty text leaves the element self-closed, the same <S/> as an element that never had text.
  xml.SetText(xml.AddElement(datos, "S"), "");
  xml.AddTextElement(datos, "T", "Saldo");
  const XmlDocument::Element list = xml.AddElement(root, "Saldos");
  const XmlDocument::Element sale = xml.AddElement(list, "S");
  xml.AddTextElement(sale, "Id", "7");
  xml.AddElement(sale, "Productos");  // stays empty
  xml.SetText(xml.AddElement(sale, "Ac"), "A&B");
  xml.AddElement(list, "S");  // closes the first S and everything below it
  xml.AddElement(root, "Fin");
  xml.Finish();
  EXPECT_EQ(file.text,
            R"(<?xml version="1.0" encoding="Utf-8"?><QOLT_XML_Envelope><Datos><S/><T>Saldo</T>)"
            R"(</Datos><Saldos><S><Id>7</Id><Productos/><Ac>A&amp;B</Ac></S><S/></Saldos><Fin/>)"
            R"(</QOLT_XML_Envelope>)");

  // The writer serves the next document from empty.
  StringFile second;
  xml.Begin(second, "R");
  xml.Finish();
  EXPECT_EQ(second.text, std::string(kXmlDeclaration) + "<R/>");
}

// 200,000 lines make a record of 6 MB, a hundred times the chunk bound.
TEST(XmlWriter, StreamsARecordOfManyMegabytesInBoundedChunks) {
  constexpr int kLines = 200'000;
  StringFile file;
  XmlWriter xml;
  const XmlDocument::Element list = xml.AddElement(xml.Begin(file, "Root"), "Saldos");
  const XmlDocument::Element lines = xml.AddElement(xml.AddElement(list, "S"), "Productos");
  for (int i = 0; i < kLines; ++i) {
    // Adding the next P under the same parent closes the previous one, so the number of open
    // elements stays constant however many lines are written.
    const XmlDocument::Element line = xml.AddElement(lines, "P");
    xml.AddTextElement(line, "C", "1.5");
    xml.AddTextElement(line, "N", "x<y");
  }
  xml.Finish();
  const std::string line = "<P><C>1.5</C><N>x&lt;y</N></P>";
  // Each line is 30 bytes, so 200,000 of them give 6,000,000 plus the wrapper. Comparing size and
  // tail avoids building a second copy of the record.
  EXPECT_EQ(file.text.size(), kXmlDeclaration.size() +
                                  std::string("<Root><Saldos><S><Productos>").size() +
                                  size_t{kLines} * line.size() +
                                  std::string("</Productos></S></Saldos></Root>").size());
  EXPECT_TRUE(file.text.ends_with(line + "</Productos></S></Saldos></Root>"));
  // The extra 1024 bytes leave room for a chunk to run somewhat past 64 KiB.
  EXPECT_LE(file.largest_chunk, 64u * 1024 + 1024);
}

// One text of megabytes goes out in bounded chunks too, cut only where a
// character starts: the same bytes as escaped whole, whatever falls on a cut.
TEST(XmlWriter, StreamsOneLongTextInBoundedChunksCutBetweenCharacters) {
  std::string text;
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
    text += std::string(static_cast<size_t>(i % 7) * 9000, 'a');
    text += i % 2 == 0 ? "\xF0\x9F\x98\x80" : "\xC3\xB1&<\x80";
  }
  for (const bool set_text : {false, true}) {
    StringFile file;
    XmlWriter xml;
    const XmlDocument::Element root = xml.Begin(file, "Root");
    if (set_text) {
      xml.SetText(xml.AddElement(root, "T"), text);
    } else {
      xml.AddTextElement(root, "T", text);
    }
    xml.Finish();
    std::string expected(kXmlDeclaration);
    expected += "<Root><T>";
    AppendEscapedText(text, &expected);
    expected += "</T></Root>";
    EXPECT_TRUE(file.text == expected) << set_text;
    EXPECT_LE(file.largest_chunk, 64u * 1024 + 1024);
  }
}

// Text elements made aside (XmlContent) and added as content are the
// bytes AddTextElement writes: empty texts, escapes, a long text cut in
// pieces whatever falls on a cut (ill-formed bytes included), whether the
// parent is fresh or has children; empty content leaves a fresh one empty.
TEST(XmlWriter, ContentMadeAsideIsWhatAddingTheElementsWrites) {
  std::string long_text;
  for (int i = 0; long_text.size() < 300 * 1024; ++i) {
    long_text += std::string(static_cast<size_t>(i % 5) * 16383, 'b');
    long_text += i % 2 == 0 ? "ð" : "Ã";
  }
  const std::vector<std::pair<std::string, std::string>> elements = {
      {"I", "7"}, {"Q", ""}, {"N", "a&b<c>\r\n"}, {"T", long_text}, {"M", "\xEF\xBF\xBF x"}};
  XmlContent content;
  for (const auto& [name, text] : elements) content.AddTextElement(name, text);
  for (const bool after_a_child : {false, true}) {
    StringFile direct, aside;
    XmlWriter a, b;
    const XmlDocument::Element pa = a.AddElement(a.Begin(direct, "R"), "K");
    const XmlDocument::Element pb = b.AddElement(b.Begin(aside, "R"), "K");
    if (after_a_child) {
      a.AddTextElement(pa, "Accion", "N");
      b.AddTextElement(pb, "Accion", "N");
    }
    for (const auto& [name, text] : elements) a.AddTextElement(pa, name, text);
    b.AddContent(pb, content.view());
    b.AddContent(pb, "");
    a.AddElement(pa - 1, "E");
    b.AddElement(pb - 1, "E");
    a.Finish();
    b.Finish();
    EXPECT_TRUE(direct.text == aside.text) << after_a_child;
    EXPECT_LE(aside.largest_chunk, 64u * 1024 + 1024);
  }
  StringFile file;
  XmlWriter xml;
  xml.AddContent(xml.AddElement(xml.Begin(file, "R"), "K"), "");
  xml.Finish();
  EXPECT_EQ(file.text, std::string(kXmlDeclaration) + "<R><K/></R>");
}

TEST(XmlWriter, RefusesMisuseThatWouldWriteAWrongDocument) {
  StringFile file;
  XmlWriter xml;
  EXPECT_THROW(xml.AddElement(0, "A"), Error);  // no document begun
  const XmlDocument::Element root = xml.Begin(file, "R");
  EXPECT_THROW(xml.Begin(file, "R"), Error);
  const XmlDocument::Element a = xml.AddElement(root, "A");
  xml.AddElement(a, "B");
  EXPECT_THROW(xml.SetText(a, "x"), Error);  // A already has a child
  EXPECT_THROW(xml.AddElement(5, "C"), Error);
  // This add must succeed, which shows that the refused calls above left the document usable.
  const XmlDocument::Element c = xml.AddElement(root, "C");
  // Empty text still counts as text set, so the second call is refused although C has no content.
  xml.SetText(c, "");
  EXPECT_THROW(xml.SetText(c, "again"), Error);
  xml.Abandon();
  // A handle from before Abandon no longer works, even the root's.
  EXPECT_THROW(xml.AddElement(root, "D"), Error);
  EXPECT_TRUE(file.text.empty());  // nothing reached the file: all fitted in one chunk
}

}  // namespace
}  // namespace vorta
