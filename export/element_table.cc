#include "export/element_table.h"

#include <algorithm>

#include "base/arena_text.h"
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
  out.rows_.push_back({static_cast<uint32_t>(out.ends_.size()), FormattedRows::kNoError});
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ElementColumn& column = table[i];
    if (column.emit == Emit::kNever) continue;
    // The text goes straight into the kept texts, as TextOf would make it.
    const std::size_t start = out.texts_.size();
    try {
      const Value value = row.Get(static_cast<int>(i));
      if (!value.null && column.form != TextForm::kSalesDate &&
          (value.kind == ColumnKind::kText || value.kind == ColumnKind::kLongText)) {
        // Room for the rest of a block of rows after a long text.
        AppendToArena(&out.texts_, value.text, std::size_t{1} << 20);
      } else {
        AppendText(column, value, &out.texts_);
      }
    } catch (const ConnectionError&) {
      throw;
    } catch (const Error& e) {
      out.texts_.resize(start);
      out.rows_.back().error = static_cast<uint32_t>(out.errors_.size());
      out.errors_.push_back(e.what() + RowIdText(table, row));
      return;
    }
    if (out.texts_.size() == start && column.emit == Emit::kIfNotEmpty) continue;
    out.ends_.push_back({static_cast<uint32_t>(i), out.texts_.size()});
  }
}

void ElementWriter::WriteFormatted(ElementTable table, const FormattedRows& rows, size_t index,
                                   std::string_view name, std::string_view accion, XmlDocument& doc,
                                   XmlDocument::Element parent) {
  const XmlDocument::Element element = doc.AddElement(parent, name);
  if (!accion.empty()) doc.AddTextElement(element, "Accion", accion);
  const FormattedRows::Row& row = rows.rows_[index];
  const std::size_t last =
      index + 1 < rows.rows_.size() ? rows.rows_[index + 1].first_end : rows.ends_.size();
  std::size_t start = row.first_end == 0 ? 0 : rows.ends_[row.first_end - 1].end;
  for (std::size_t k = row.first_end; k < last; ++k) {
    const FormattedRows::End& end = rows.ends_[k];
    doc.AddTextElement(element, table[end.column].element,
                       std::string_view(rows.texts_).substr(start, end.end - start));
    start = end.end;
  }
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
  AppendText(row, value, &text_);
}

void ElementWriter::AppendText(const ElementColumn& row, const Value& value, std::string* out) {
  try {
    // A non-null date-time never has an empty value text, so the sales date
    // is left out exactly when the column is null.
    if (row.form == TextForm::kSalesDate) {
      if (!value.null) sales_date_.AppendTo(DateTimeValue(value), out);
    } else {
      texts_.Append(value, out);
    }
  } catch (const Error& e) {
    // A value that has no text (a date outside the calendar) names its column.
    throw Error(std::string(row.column) + ": " + e.what());
  }
}

}  // namespace vorta
