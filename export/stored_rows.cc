#include "export/stored_rows.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "base/arena_text.h"
#include "base/error.h"

namespace vorta {
namespace {

enum : uint8_t { kNull, kPresent, kFailed };

}  // namespace

StoredRows::StoredRows(ElementTable table, std::span<const int> extra)
    : table_(table), slot_of_(table.size(), -1) {
  for (size_t i = 0; i < table.size(); ++i) {
    const bool id = table[i].column == "Id" || table[i].column == "A.Id";
    const bool wanted = std::find(extra.begin(), extra.end(), static_cast<int>(i)) != extra.end();
    if (table[i].emit != Emit::kNever || id || wanted) {
      slot_of_[i] = static_cast<int>(copied_.size());
      copied_.push_back(static_cast<int>(i));
    }
  }
}

void StoredRows::Append(const RowValues& source) {
  for (int index : copied_) {
    Cell cell{table_[static_cast<size_t>(index)].kind, kNull, false, 0, 0, 0};
    try {
      const Value value = source.Get(index);
      cell.kind = value.kind;
      if (!value.null) {
        cell.state = kPresent;
        switch (value.kind) {
          case ColumnKind::kInteger:
          case ColumnKind::kAutoIncrement:
          case ColumnKind::kBoolean:
            cell.payload = static_cast<uint64_t>(value.integer);
            break;
          case ColumnKind::kFloat:
            cell.payload = std::bit_cast<uint64_t>(value.real);
            break;
          case ColumnKind::kDecimal:
            cell.negative = value.decimal.negative;
            cell.scale = static_cast<uint8_t>(value.decimal.scale);
            cell.payload = value.decimal.magnitude;
            break;
          case ColumnKind::kDateTime:
            cell.payload = std::bit_cast<uint64_t>(value.date_time.days);
            break;
          case ColumnKind::kText:
          case ColumnKind::kLongText:
            cell.payload = texts_.size();
            cell.length = static_cast<uint32_t>(value.text.size());
            // Room for the rest of a block of rows after a long text.
            AppendToArena(&texts_, value.text, size_t{1} << 20);
            break;
        }
      }
    } catch (const ConnectionError&) {
      throw;
    } catch (const Error& e) {
      cell.state = kFailed;
      cell.length = static_cast<uint32_t>(errors_.size());
      errors_.emplace_back(e.what());
    }
    cells_.push_back(cell);
  }
  ++rows_;
}

void StoredRows::Clear() {
  cells_.clear();
  texts_.clear();
  errors_.clear();
  rows_ = 0;
  position_ = 0;
}

Value StoredRows::GetAt(size_t row, int index) const {
  if (index < 0 || static_cast<size_t>(index) >= table_.size()) {
    throw Error("stored rows: no declared column " + std::to_string(index));
  }
  Value value;
  value.kind = table_[static_cast<size_t>(index)].kind;
  if (row >= rows_) return value;
  const int slot = slot_of_[static_cast<size_t>(index)];
  if (slot < 0) {
    throw Error("stored rows: column " + std::string(table_[static_cast<size_t>(index)].column) +
                " is not stored");
  }
  const Cell& cell = cells_[row * copied_.size() + static_cast<size_t>(slot)];
  if (cell.state == kFailed) throw Error(errors_[cell.length]);
  value.kind = cell.kind;
  if (cell.state == kNull) return value;
  value.null = false;
  switch (cell.kind) {
    case ColumnKind::kInteger:
    case ColumnKind::kAutoIncrement:
    case ColumnKind::kBoolean:
      value.integer = static_cast<int64_t>(cell.payload);
      break;
    case ColumnKind::kFloat:
      value.real = std::bit_cast<double>(cell.payload);
      break;
    case ColumnKind::kDecimal:
      value.decimal = Decimal{cell.negative, cell.payload, cell.scale};
      break;
    case ColumnKind::kDateTime:
      value.date_time = DateTime{std::bit_cast<double>(cell.payload)};
      break;
    case ColumnKind::kText:
    case ColumnKind::kLongText:
      value.text = std::string_view(texts_).substr(static_cast<size_t>(cell.payload), cell.length);
      break;
  }
  return value;
}

ReadAheadRows::ReadAheadRows(std::unique_ptr<Query> source, ElementTable table,
                             std::span<const int> extra, size_t depth)
    : source_(std::move(source)), rows_(table, extra), depth_(std::max<size_t>(depth, 1)) {}

void ReadAheadRows::Reopen(std::initializer_list<SqlParam> params) {
  // Nothing of the last run stays current should this one fail.
  first_number_ += rows_.size();
  rows_.Clear();
  source_->Reopen(params);
  Fill();
}

void ReadAheadRows::Next() {
  if (rows_.AtEnd()) return;
  rows_.Next();
  if (rows_.AtEnd()) Fill();
}

void ReadAheadRows::Fill() {
  first_number_ += rows_.size();
  rows_.Clear();
  for (size_t i = 0; i < depth_ && !source_->AtEnd(); ++i) {
    rows_.Append(*source_);
    source_->Next();
  }
}

}  // namespace vorta
