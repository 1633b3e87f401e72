#include "export/element_table.h"

#include <algorithm>

#include "base/error.h"
#include "db/sql_text.h"

namespace vorta {

QueueRowKey QueuedRow(const RowValues& query, int id, int accion) {
  QueueRowKey key;
  if (const Value value = query.Get(id); !value.null) key.id = value.integer;
  if (const Value value = query.Get(accion); !value.null) key.accion = std::string(value.text);
  return key;
}

bool IsColumnRead(ElementTable table, std::size_t index, std::span<const int> extra) {
  const ElementColumn& row = table[index];
  return row.emit != Emit::kNever || row.column == "Id" || row.column == "A.Id" ||
         std::find(extra.begin(), extra.end(), static_cast<int>(index)) != extra.end();
}

std::vector<ColumnDecl> DeclaredColumns(ElementTable table, std::span<const int> extra) {
  std::vector<ColumnDecl> columns;
  columns.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ElementColumn& row = table[i];
    columns.push_back(
        ColumnDecl{std::string(row.column), row.kind, row.size, IsColumnRead(table, i, extra)});
  }
  return columns;
}

std::unique_ptr<Query> CreateTableQuery(Connection& connection, std::string_view sql,
                                        ElementTable table, std::span<const int> extra) {
  return connection.CreateQuery(std::string(sql), DeclaredColumns(table, extra));
}

namespace {

// ", in the row with Id N" for the current row of `query`: the row's own Id
// column, or in a read-back the queue row's (A.Id, the Id of the data row it
// joins). Empty when the table has neither or the Id cannot be read.
std::string RowIdText(ElementTable table, const RowValues& query) {
  for (std::string_view id_column : {"Id", "A.Id"}) {
    for (size_t i = 0; i < table.size(); ++i) {
      if (table[i].column != id_column) continue;
      try {
        const Value id = query.Get(static_cast<int>(i));
        if (id.null || GroupOf(id.kind) != KindGroup::kInteger) return {};
        return ", in the row with Id " + std::to_string(id.integer);
      } catch (const Error&) {
        return {};
      }
    }
  }
  return {};
}

}  // namespace

Value RowValue(ElementTable table, const RowValues& query, int index) {
  try {
    return query.Get(index);
  } catch (const Error& e) {
    throw Error(e.what() + RowIdText(table, query));
  }
}

ElementWriter::ElementWriter(const ValueTexts& texts)
    : texts_(texts), sales_date_(kSalesDatePattern, texts.settings()) {}

void ElementWriter::Write(ElementTable table, const RowValues& query, XmlDocument& doc,
                          XmlDocument::Element parent) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ElementColumn& row = table[i];
    if (row.emit == Emit::kNever) continue;
    std::string_view text;
    try {
      text = TextOf(row, query.Get(static_cast<int>(i)));
    } catch (const Error& e) {
      throw Error(e.what() + RowIdText(table, query));
    }
    if (text.empty() && row.emit == Emit::kIfNotEmpty) continue;
    doc.AddTextElement(parent, row.element, text);
  }
}

int ElementWriter::WriteRows(ElementTable table, Query& rows, std::string_view name,
                             std::string_view accion, XmlDocument& doc,
                             XmlDocument::Element parent) {
  int count = 0;
  for (; !rows.AtEnd(); rows.Next(), ++count) WriteRow(table, rows, name, accion, doc, parent);
  return count;
}

void ElementWriter::WriteRow(ElementTable table, const RowValues& row, std::string_view name,
                             std::string_view accion, XmlDocument& doc,
                             XmlDocument::Element parent) {
  const XmlDocument::Element element = doc.AddElement(parent, name);
  if (!accion.empty()) doc.AddTextElement(element, "Accion", accion);
  Write(table, row, doc, element);
}

void ElementWriter::FormatRow(ElementTable table, const RowValues& row, FormattedRows& out) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ElementColumn& column = table[i];
    if (column.emit == Emit::kNever) continue;
    std::string_view text;
    try {
      text = TextOf(column, row.Get(static_cast<int>(i)));
    } catch (const ConnectionError&) {
      throw;
    } catch (const Error& e) {
      out.rows_.push_back({out.xml_.size(), static_cast<uint32_t>(out.errors_.size())});
      out.errors_.push_back(e.what() + RowIdText(table, row));
      return;
    }
    if (text.empty() && column.emit == Emit::kIfNotEmpty) continue;
    out.xml_.AddTextElement(column.element, text);
  }
  out.rows_.push_back({out.xml_.size(), FormattedRows::kNoError});
}

void ElementWriter::WriteFormatted(const FormattedRows& rows, size_t index, std::string_view name,
                                   std::string_view accion, XmlDocument& doc,
                                   XmlDocument::Element parent) {
  const XmlDocument::Element element = doc.AddElement(parent, name);
  if (!accion.empty()) doc.AddTextElement(element, "Accion", accion);
  const FormattedRows::Row& row = rows.rows_[index];
  const std::size_t start = index == 0 ? 0 : rows.rows_[index - 1].end;
  doc.AddContent(element, rows.xml_.view().substr(start, row.end - start));
  if (row.error != FormattedRows::kNoError) throw Error(rows.errors_[row.error]);
}

std::string_view ElementWriter::TextOf(const ElementColumn& row, const Value& value) {
  // A stored text is its own element text: written from where the row holds
  // it, not copied, so a long one takes no memory of its own.
  if (!value.null && row.form != TextForm::kSalesDate &&
      (value.kind == ColumnKind::kText || value.kind == ColumnKind::kLongText)) {
    return value.text;
  }
  SetText(row, value);
  return text_;
}

void ElementWriter::SetText(const ElementColumn& row, const Value& value) {
  text_.clear();
  try {
    // A non-null date-time never has an empty value text, so the sales date
    // is left out exactly when the column is null.
    if (row.form == TextForm::kSalesDate) {
      if (!value.null) sales_date_.AppendTo(DateTimeValue(value), &text_);
    } else {
      texts_.Append(value, &text_);
    }
  } catch (const Error& e) {
    // A value that has no text (a date outside the calendar) names its column.
    throw Error(std::string(row.column) + ": " + e.what());
  }
}

}  // namespace vorta
