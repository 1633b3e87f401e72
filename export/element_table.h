// Element tables: one row per declared column of a query, saying which element
// (if any) carries the column and when it is written. The same table gives the
// query's declared columns (in table order, so a row's index is its column
// index) and drives the one loop that writes a record's elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time_format.h"
#include "data/queue.h"
#include "db/db.h"
#include "export/value_text.h"
#include "export/xml_document.h"
#include "export/xml_writer.h"

namespace vorta {

enum class Emit : unsigned char {
  kAlways,      // written for every row, with empty text for a null
  kIfNotEmpty,  // left out when the value text is empty
  kNever,       // declared (must exist when the query opens) but not written
};

enum class TextForm : unsigned char {
  kValueText,  // the column's value text
  kSalesDate,  // a date-time formatted "yyyy-mm-dd HH:MM:ss"; empty for a null
};

struct ElementColumn {
  std::string_view element;  // empty for Emit::kNever
  std::string_view column;   // as the query declares it ("A.Id", "Total")
  ColumnKind kind;
  int size;  // declared text size; 0 for long text and non-text kinds
  Emit emit;
  TextForm form = TextForm::kValueText;
};

using ElementTable = std::span<const ElementColumn>;

// Row builders, so that a table reads like the document's mapping.
constexpr ElementColumn Always(std::string_view element, std::string_view column, ColumnKind kind,
                               int size = 0) {
  return {element, column, kind, size, Emit::kAlways};
}
constexpr ElementColumn IfNotEmpty(std::string_view element, std::string_view column,
                                   ColumnKind kind, int size = 0,
                                   TextForm form = TextForm::kValueText) {
  return {element, column, kind, size, Emit::kIfNotEmpty, form};
}
constexpr ElementColumn DeclaredOnly(std::string_view column, ColumnKind kind, int size = 0) {
  return {{}, column, kind, size, Emit::kNever};
}

// The index of `column` in `table`; evaluated at compile time by the document
// builders, so a misspelt name fails the build.
consteval int ColumnIndex(ElementTable table, std::string_view column) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].column == column) return static_cast<int>(i);
  }
  throw "column not in element table";
}

// The queue row of the current row of a read-back query: its Id and Accion,
// the declared columns `id` and `accion`.
QueueRowKey QueuedRow(const RowValues& query, int id, int accion);

// Whether the column `index` of `table` is read from a query's rows: one that
// is written, an Id column (named in messages) or one of `extra` (indexes in
// `table`). The others are only declared.
bool IsColumnRead(ElementTable table, std::size_t index, std::span<const int> extra);

// The declared columns of a query over `table`, in table order, those read
// as IsColumnRead says.
std::vector<ColumnDecl> DeclaredColumns(ElementTable table, std::span<const int> extra = {});

// A query on `connection` running `sql` and declaring the columns of `table`,
// of which it reads those IsColumnRead says.
std::unique_ptr<Query> CreateTableQuery(Connection& connection, std::string_view sql,
                                        ElementTable table, std::span<const int> extra = {});

// The value of column `index` of the current row of `query` (declared over
// `table`). A value that cannot be read throws Error naming table, column and
// the row's Id, so an operator can find the row.
Value RowValue(ElementTable table, const RowValues& query, int index);

// Rows kept as the elements ElementWriter::WriteRow would write for them:
// made while a row is current (ElementWriter::FormatRow), as XML text
// (XmlContent), and written later (ElementWriter::WriteFormatted) in
// one piece, with no value read, formatted or escaped again. A row whose
// value could not be read keeps its elements up to that column and the
// error, thrown when the row is written, so a bad row fails where it is
// written, as if read in place.
class FormattedRows {
 public:
  size_t size() const { return rows_.size(); }
  // The memory the kept rows take.
  size_t bytes() const { return xml_.size() + rows_.size() * sizeof(Row); }
  // Forgets every row; the memory stays for the next ones.
  void Clear() {
    xml_.Clear();
    rows_.clear();
    errors_.clear();
  }

 private:
  friend class ElementWriter;
  static constexpr uint32_t kNoError = UINT32_MAX;
  struct Row {
    std::size_t end;  // the end of the row's elements in xml_
    uint32_t error;   // in errors_, or kNoError
  };
  XmlContent xml_;
  std::vector<Row> rows_;
  std::vector<std::string> errors_;
};

// Writes the elements of a table for the current row of a query. Holds one
// text buffer reused for every element, so writing allocates nothing once the
// buffer has grown to the longest text.
class ElementWriter {
 public:
  // REQUIRES: `texts` outlives the writer.
  explicit ElementWriter(const ValueTexts& texts);

  // Adds under `parent`, in table order, every element of `table` that is
  // written for the current row of `query` (declared over `table`).
  void Write(ElementTable table, const RowValues& query, XmlDocument& doc,
             XmlDocument::Element parent);

  // Adds one element `name` under `parent` for the current row of `row`
  // (declared over `table`): first an `Accion` with the text `accion` when
  // that is not empty, then the table's elements.
  void WriteRow(ElementTable table, const RowValues& row, std::string_view name,
                std::string_view accion, XmlDocument& doc, XmlDocument::Element parent);

  // Adds one element `name` under `parent` per remaining row of `rows`
  // (declared over `table`), moving `rows` to its end. Each holds first an
  // `Accion` with the text `accion` when that is not empty, then the table's
  // elements. Returns the number of elements added.
  int WriteRows(ElementTable table, Query& rows, std::string_view name, std::string_view accion,
                XmlDocument& doc, XmlDocument::Element parent);

  // Keeps in `out` the elements Write would add for the current row of `row`
  // (declared over `table`). A connection's failure is thrown at once; any
  // other error is kept with the row.
  void FormatRow(ElementTable table, const RowValues& row, FormattedRows& out);

  // WriteRow for the row `index` of `rows`.
  void WriteFormatted(const FormattedRows& rows, size_t index, std::string_view name,
                      std::string_view accion, XmlDocument& doc, XmlDocument::Element parent);

 private:
  // The element text of column `row` holding `value`: a stored text is its
  // own element text, a view of where the row holds it; any other is made in
  // text_. Throws Error naming the column.
  std::string_view TextOf(const ElementColumn& row, const Value& value);
  // Sets text_ to the element text of `value`; throws Error naming the column.
  void SetText(const ElementColumn& row, const Value& value);

  const ValueTexts& texts_;
  DateTimePattern sales_date_;
  std::string text_;
};

}  // namespace vorta
