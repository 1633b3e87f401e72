// The child rows of a batch of records read with one statement, on SQLite
// files: each record gets its rows in the result's order, and rows kept for
// later records stay within their memory bound (beyond it a record reads its
// rows alone).
#include "export/document_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format_settings.h"
#include "export/value_text.h"
#include "tests/schema.h"
#include "tests/test_util.h"

namespace vorta::testing {
namespace {

using enum ColumnKind;

constexpr std::array kLineColumns = {
    Always("I", "Id", kAutoIncrement),
    DeclaredOnly("Producto", kInteger),
    Always("C", "Componente", kInteger),
};
const ExportQuery kLines{"QLines",
                         "select * from tbl_App_Componentes where Producto in (:prod)",
                         kLineColumns,
                         "prod",
                         ParamKind::kIdList,
                         0,
                         {}};

// The document as text: "name" per element, "name=text" per text element.
class TextDocument final : public XmlDocument {
 public:
  Element AddElement(Element parent, std::string_view name) override {
    text_ += std::string(name) + " ";
    return parent + 1;
  }
  void SetText(Element /*element*/, std::string_view text) override {
    text_ += "=" + std::string(text) + " ";
  }
  void AddTextElement(Element /*parent*/, std::string_view name, std::string_view text) override {
    text_ += std::string(name) + "=" + std::string(text) + " ";
  }
  // Content is text elements as XmlContent makes them (these texts
  // need no escapes): each read back into "name=text".
  void AddContent(Element parent, std::string_view content) override {
    while (!content.empty()) {
      const size_t name_end = content.find_first_of("/>");
      const std::string_view name = content.substr(1, name_end - 1);
      if (content[name_end] == '/') {
        AddTextElement(parent, name, "");
        content.remove_prefix(name_end + 2);
        continue;
      }
      const size_t text_end = content.find('<', name_end);
      AddTextElement(parent, name, content.substr(name_end + 1, text_end - name_end - 1));
      content.remove_prefix(text_end + name.size() + 3);
    }
  }
  std::string Take() { return std::exchange(text_, {}); }

 private:
  std::string text_;
};

class ChildRowsTest : public ::testing::Test {
 protected:
  ChildRowsTest() {
    ExecSql(dir_ / "company.mdb", schema::kCompany);
    // Ids give the order the table keeps; the records' rows are mixed.
    ExecSql(dir_ / "company.mdb",
            "INSERT INTO tbl_App_Componentes (Id, Producto, Componente) VALUES "
            "(1, 3, 31), (2, 1, 11), (3, 3, 32), (4, 2, 21), (5, 1, 12), (6, 3, 33), (7, 9, 91);");
    connection_ = CreateConnection("Data Source=" + (dir_ / "company.mdb"));
  }

  // The rows each of `keys` gets, in this order, with `kept_bytes`; the
  // statements prepared on the way in `prepared`.
  std::vector<std::string> Read(const std::vector<int64_t>& keys, size_t kept_bytes,
                                int64_t* prepared = nullptr) {
    ChildRows rows(*connection_, kLines, 1, writer_, kept_bytes);
    const int64_t before = connection_->stats().prepares;
    rows.Start(keys);
    std::vector<std::string> written;
    for (int64_t key : keys) {
      const bool any = rows.AnyRow(key);
      const int count = rows.WriteRows(key, "C", {}, doc_, 0);
      written.push_back(std::to_string(count) + (any ? " " : " none ") + doc_.Take());
    }
    if (prepared != nullptr) *prepared = connection_->stats().prepares - before;
    return written;
  }

  TempDir dir_;
  std::unique_ptr<Connection> connection_;
  FormatSettings format_;
  ValueTexts texts_{format_};
  ElementWriter writer_{texts_};
  TextDocument doc_;
};

TEST_F(ChildRowsTest, EachRecordGetsItsRowsInTheTablesOrderWithOneStatement) {
  int64_t prepared = 0;
  // Record 1 first: the rows of 3 and 2 that come before its own are kept.
  EXPECT_EQ(Read({1, 5, 3, 2}, kKeptChildBytes, &prepared),
            (std::vector<std::string>{"2 C I=2 C=11 C I=5 C=12 ", "0 none ",
                                      "3 C I=1 C=31 C I=3 C=32 C I=6 C=33 ", "1 C I=4 C=21 "}));
  EXPECT_EQ(prepared, 1);
}

TEST_F(ChildRowsTest, BeyondItsMemoryARecordReadsItsRowsAlone) {
  int64_t prepared = 0;
  // Nothing may be kept: record 1 streams its own rows and drops the others,
  // which then read theirs with a statement each.
  EXPECT_EQ(Read({1, 3, 2}, 0, &prepared),
            (std::vector<std::string>{"2 C I=2 C=11 C I=5 C=12 ",
                                      "3 C I=1 C=31 C I=3 C=32 C I=6 C=33 ", "1 C I=4 C=21 "}));
  EXPECT_EQ(prepared, 3);
}

// A kept row is written as the same elements as a streamed one: an element
// left out when its text is empty, and a value that cannot be read failing
// when its row is written, after the elements before it, with the same error.
TEST_F(ChildRowsTest, AKeptRowIsWrittenAndFailsAsARowReadInPlace) {
  constexpr std::array kColumns = {
      Always("I", "Id", kAutoIncrement),
      DeclaredOnly("Producto", kInteger),
      Always("C", "Componente", kInteger),
      IfNotEmpty("Q", "Cantidad", kFloat),
  };
  const ExportQuery query{"QLines", kLines.sql, kColumns, "prod", ParamKind::kIdList, 0, {}};
  ExecSql(dir_ / "company.mdb",
          "INSERT INTO tbl_App_Componentes (Id, Producto, Componente, Cantidad) VALUES "
          "(8, 5, 51, 2.5), (9, 4, 'x', 1), (10, 5, 52, NULL), (11, 4, 41, NULL);");
  // Record 5 first keeps the rows of 4, which come first in the result; record
  // 4 first reads its own rows in place.
  const auto read = [&](std::vector<int64_t> keys) {
    ChildRows rows(*connection_, query, 1, writer_);
    rows.Start(keys);
    std::string written, error;
    try {
      for (int64_t key : keys) rows.WriteRows(key, "C", "N", doc_, 0);
    } catch (const Error& e) {
      error = e.what();
    }
    written = doc_.Take();
    return std::pair{written, error};
  };
  const auto [kept, kept_error] = read({5, 4});
  const auto [in_place, in_place_error] = read({4, 5});
  EXPECT_EQ(kept, "C Accion=N I=8 C=51 Q=2.5 C Accion=N I=10 C=52 C Accion=N I=9 ");
  EXPECT_EQ(in_place, "C Accion=N I=9 ");
  EXPECT_EQ(kept_error, in_place_error);
  EXPECT_NE(kept_error.find("Componente"), std::string::npos) << kept_error;
  EXPECT_NE(kept_error.find("in the row with Id 9"), std::string::npos) << kept_error;
}

// Every batch runs the one statement prepared for the first: its list has a
// place for each record of a full batch, a shorter batch repeating its last key.
TEST_F(ChildRowsTest, EveryBatchRunsTheStatementPreparedForTheFirst) {
  ChildRows rows(*connection_, kLines, 1, writer_);
  const int64_t before = connection_->stats().prepares;
  std::vector<std::string> written;
  for (const std::vector<int64_t>& batch :
       {std::vector<int64_t>{3, 1, 2}, std::vector<int64_t>{2}, std::vector<int64_t>{9, 3}}) {
    rows.Start(batch);
    for (int64_t key : batch) {
      const int count = rows.WriteRows(key, "C", {}, doc_, 0);
      written.push_back(std::to_string(count) + " " + doc_.Take());
    }
  }
  EXPECT_EQ(written,
            (std::vector<std::string>{"3 C I=1 C=31 C I=3 C=32 C I=6 C=33 ",
                                      "2 C I=2 C=11 C I=5 C=12 ", "1 C I=4 C=21 ", "1 C I=4 C=21 ",
                                      "1 C I=7 C=91 ", "3 C I=1 C=31 C I=3 C=32 C I=6 C=33 "}));
  EXPECT_EQ(connection_->stats().prepares - before, 1);
}

TEST_F(ChildRowsTest, TheListHoldsTheKeysAsIntegersAndNoKeyReadsNothing) {
  const std::array keys{int64_t{3}, int64_t{-2147483648}, int64_t{9}};
  EXPECT_EQ(IdListSql(kLines, keys),
            "select * from tbl_App_Componentes where Producto in (3, -2147483648, 9)");
  ChildRows rows(*connection_, kLines, 1, writer_);
  const int64_t before = connection_->stats().prepares;
  rows.Start({});
  EXPECT_EQ(connection_->stats().prepares, before);
}

}  // namespace
}  // namespace vorta::testing
