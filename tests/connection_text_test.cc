#include "db/connection_text.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

// The five pieces of the company text, as the point-of-sale installation writes them.
constexpr const char* kPiece1 =
    R"(Provider=Microsoft.Jet.OLEDB.4.0;Password="";User ID=Admin;Data Source=)";
constexpr const char* kPiece3 =
    R"(;Mode=Share Deny None;Extended Properties="";Jet OLEDB:System database="";Jet OLEDB:Registry Path="";)";
constexpr const char* kPiece4a = "Jet OLEDB:Database Password=";
constexpr const char* kPiece4b =
    R"(;Jet OLEDB:Engine Type=5;Jet OLEDB:Database Locking Mode=1;Jet OLEDB:Global Partial Bulk Ops=2;Jet OLEDB:Global Bulk Transactions=1;Jet OLEDB:New Database Password="";)";
constexpr const char* kPiece5 =
    R"(Jet OLEDB:Create System Database=False;Jet OLEDB:Encrypt Database=False;Jet OLEDB:Don't Copy Locale on Compact=False;Jet OLEDB:Compact Without Replica Repair=False;Jet OLEDB:SFP=False)";

TEST(ConnectionText, CompanyTextIsTheFivePiecesJoined) {
  const std::string expected = std::string(kPiece1) + "/r/QOLT_Tendaro_5/emp1.mdb" + kPiece3 +
                               kPiece4a + "Ab1cD2eF3gH4i!J" + kPiece4b + kPiece5;
  EXPECT_EQ(CompanyConnectionText("/r/QOLT_Tendaro_5/emp1.mdb", "Ab1cD2eF3gH4i!J"), expected);
}

TEST(ConnectionText, DeclaredTextLacksPasswordAndExtendedPropertiesAndEndsWithSemicolon) {
  EXPECT_EQ(DeclaredConnectionText("/r/QOLT_Nodaris_2/Db/QOLT_Nodaris.mdb", "a1B2c3D4e5F6"),
            "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;"
            "Data Source=/r/QOLT_Nodaris_2/Db/QOLT_Nodaris.mdb;Mode=Share Deny None;"
            R"(Jet OLEDB:System database="";Jet OLEDB:Registry Path="";)"
            "Jet OLEDB:Database Password=a1B2c3D4e5F6;Jet OLEDB:Engine Type=5;"
            "Jet OLEDB:Database Locking Mode=1;Jet OLEDB:Global Partial Bulk Ops=2;"
            R"(Jet OLEDB:Global Bulk Transactions=1;Jet OLEDB:New Database Password="";)"
            "Jet OLEDB:Create System Database=False;Jet OLEDB:Encrypt Database=False;"
            "Jet OLEDB:Don't Copy Locale on Compact=False;"
            "Jet OLEDB:Compact Without Replica Repair=False;Jet OLEDB:SFP=False;");
}

TEST(ConnectionText, ParsesEveryItemOfBothTexts) {
  for (const std::string& text :
       {CompanyConnectionText("/d/a.mdb", "pw"), DeclaredConnectionText("/d/a.mdb", "pw")}) {
    const auto items = ParseConnectionText(text);
    EXPECT_EQ(FindConnectionItem(items, "data source"), "/d/a.mdb");
    EXPECT_EQ(FindConnectionItem(items, "Jet OLEDB:Database Password"), "pw");
    EXPECT_EQ(FindConnectionItem(items, "Jet OLEDB:Don't Copy Locale on Compact"), "False");
    EXPECT_EQ(FindConnectionItem(items, "Jet OLEDB:System database"), "");
    EXPECT_EQ(FindConnectionItem(items, "Nothing"), std::nullopt);
  }
}

// A company's file name and the password can only ever be the value of their own item.
TEST(ConnectionText, SpecialValuesAreQuotedAndRoundTripExactly) {
  const std::string cases[] = {
      "/r/x.mdb;Data Source=/etc/other.mdb",
      R"(/r/say "hi".mdb)",
      "/r/it's.mdb",
      "/r/a=b.mdb",
      " /r/lead and trail.mdb ",
      R"(/r/"";'';.mdb)",
      "/r/plain name.mdb",
  };
  for (const std::string& value : cases) {
    SCOPED_TRACE(value);
    const std::string passwords[] = {"pw", value};
    for (const std::string& password : passwords) {
      const auto items = ParseConnectionText(CompanyConnectionText(value, password));
      EXPECT_EQ(FindConnectionItem(items, "Data Source"), value);
      EXPECT_EQ(FindConnectionItem(items, "Jet OLEDB:Database Password"), password);
      EXPECT_EQ(items.size(), 19u);
    }
  }
  EXPECT_EQ(QuoteConnectionValue(R"(a;"b")"), R"("a;""b""")");
  EXPECT_EQ(QuoteConnectionValue("plain"), "plain");
}

TEST(ConnectionText, ParsesSingleQuotesBlanksAndEmptyItems) {
  const auto items = ParseConnectionText(" A = 1 ;; B='it''s; x' ; C=\"\" ;D=");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].key, "A");
  EXPECT_EQ(items[0].value, "1");
  EXPECT_EQ(items[1].value, "it's; x");
  EXPECT_EQ(items[2].value, "");
  EXPECT_EQ(items[3].value, "");
}

TEST(ConnectionText, MalformedTextsFailWithoutQuotingTheirValues) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"Data Source=/a.mdb;secret", "connection text: item 2 has no \"=\""},
      {"=secret", "connection text: item 1 has no key"},
      {"Password=\"secret", "connection text: item \"Password\" has an unterminated quoted value"},
      {"Password=\"se\"cret", "connection text: item \"Password\" has text after its quoted value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::ErrorOf([&] { ParseConnectionText(c.text); }), c.error) << c.text;
  }
  EXPECT_THROW(
      FindConnectionItem(ParseConnectionText("Data Source=a;data source=b"), "Data Source"), Error);
}

}  // namespace
}  // namespace vorta
