/*
 * Copies query rows into memory so that they can be read ahead, and writes the child rows of a
 * batch of records from one shared statement. A block of records is filled from the main query,
 * their keys start a batch, and the batch's child rows are then written key by key. Child rows
 * that belong to another record of the batch are kept formatted until that record's turn, and past
 * a byte limit such records query their rows alone. The last part builds the statements, with
 * their key lists as literals or as numbered parameters.
 */
#include "export/document_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <string>
#include <string_view>

#include "base/arena_text.h"
#include "base/error.h"
#include "export/value_text.h"

namespace vorta {
namespace {

// A cell's state. For kFailed the cell's length field holds an index into errors_ instead of a
// text length.
enum : uint8_t { kNull, kPresent, kFailed };

}  // namespace

StoredRows::StoredRows(ElementTable table, std::span<const int> extra)
    : table_(table), slot_of_(table.size(), -1) {
  // Maps table columns to the packed cells of a row. With five columns of which 0 and 3 are read,
  // copied_ is {0, 3} and slot_of_ is {0, -1, -1, 1, -1}.
  for (size_t i = 0; i < table.size(); ++i) {
    if (IsColumnRead(table, i, extra)) {
      slot_of_[i] = static_cast<int>(copied_.size());
      copied_.push_back(static_cast<int>(i));
    }
  }
}

// A column that cannot be read doesn't fail the row: its error text is stored and thrown when
// GetAt asks for that column. The source may move on once this returns.
void StoredRows::Append(const RowValues& source) {
  for (int index : copied_) {
    Cell cell{table_[static_cast<size_t>(index)].kind, kNull, false, 0, 0, 0};
    try {
      const Value value = source.Get(index);
      // The kind the value came with replaces the declared one, because it decides how the payload
      // is packed here and unpacked in GetAt.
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
            // An offset, not a pointer, so it stays right when texts_ grows and moves.
            cell.payload = texts_.size();
            cell.length = static_cast<uint32_t>(value.text.size());
            // Room for the rest of a block of rows after a long text.
            AppendToArena(&texts_, value.text, size_t{1} << 20);
            break;
        }
      }
    } catch (const ConnectionError&) {
      // Caught ahead of Error so that a lost connection ends the read instead of being stored as
      // one column's failure.
      throw;
    } catch (const Error& e) {
      cell.state = kFailed;
      cell.length = static_cast<uint32_t>(errors_.size());
      errors_.emplace_back(e.what());
    }
    // A null or failed column still takes its cell, since GetAt finds cells by position: with
    // three copied columns, row 2, slot 1 is cell 2 * 3 + 1 = 7.
    cells_.push_back(cell);
  }
  // Counted last, so a row broken off by a connection failure is not readable.
  ++rows_;
}

void StoredRows::Clear() {
  cells_.clear();
  texts_.clear();
  errors_.clear();
  rows_ = 0;
  position_ = 0;
}

// An undeclared column throws even past the last row; a declared one reads there as null with its
// declared kind. A declared column that was not copied throws once the row exists.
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

// A depth of 0 is raised to 1, as Fill would otherwise read nothing and the rows would seem ended.
// No row is held until Reopen.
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

// Past the end this does nothing. The next block is read only when the current one is used up.
void ReadAheadRows::Next() {
  if (rows_.AtEnd()) return;
  rows_.Next();
  if (rows_.AtEnd()) Fill();
}

void ReadAheadRows::Fill() {
  // Must precede Clear, which sets the size to 0. After Reopen it adds nothing, because Reopen has
  // already counted and cleared the block.
  first_number_ += rows_.size();
  rows_.Clear();
  for (size_t i = 0; i < depth_ && !source_->AtEnd(); ++i) {
    rows_.Append(*source_);
    source_->Next();
  }
}

ChildRows::ChildRows(Connection& connection, const ExportQuery& query, int key_column,
                     ElementWriter& writer, size_t kept_bytes)
    : connection_(connection),
      query_(query),
      key_column_(key_column),
      writer_(writer),
      kept_bytes_(kept_bytes) {}

ChildRows::~ChildRows() = default;

// Ends the previous batch and drops what was kept for it, then opens the statement for these keys.
// With no keys there is no result, and asking for a key throws.
void ChildRows::Start(std::span<const int64_t> keys) {
  if (batch_ != nullptr) batch_->Close();
  result_ = nullptr;
  alone_.reset();
  kept_.Clear();
  by_key_.clear();
  over_ = false;
  if (keys.empty()) return;
  if (keys.size() > kBatchRecords) throw Error(std::string(query_.name) + ": batch too large");
  // Gives each key an entry up front, which is how Keep and KeptOf tell the batch's keys from
  // others.
  for (int64_t key : keys) by_key_[key];
  // One statement for every batch, its list a parameter per record of a full
  // batch; a shorter one repeats its last key, which changes nothing an IN
  // list selects.
  if (batch_ == nullptr) {
    batch_ =
        CreateTableQuery(connection_, BatchSql(query_), query_.columns, std::array{key_column_});
  }
  for (size_t i = 0; i < kBatchRecords; ++i) {
    // For keys {7, 9}, the first parameter is 7 and all the rest are 9.
    batch_->SetParam(BatchKeyName(i), keys[std::min(i, keys.size() - 1)]);
  }
  batch_->Open();
  result_ = batch_.get();
}

ChildRows::Kept& ChildRows::KeptOf(int64_t key) {
  const auto it = by_key_.find(key);
  if (it == by_key_.end()) {
    throw Error(std::string(query_.name) + ": key " + std::to_string(key) + " is not in the batch");
  }
  return it->second;
}

int64_t ChildRows::KeyOf(const Query& rows) const {
  return IntegerValue(RowValue(query_.columns, rows, key_column_));
}

// Takes a row met while looking for the rows of `current`, and formats it now because the result
// moves past it.
void ChildRows::Keep(int64_t key, int64_t current) {
  const auto it = by_key_.find(key);
  // A row of no record of the batch is none of this batch's.
  if (over_ || it == by_key_.end()) return;
  // The index FormatRow's row is about to get, so it must be taken before the call.
  it->second.rows.push_back(kept_.size());
  writer_.FormatRow(query_.columns, *result_, kept_);
  if (kept_.bytes() <= kept_bytes_) return;
  // Too much kept: every other record reads its rows alone. The current
  // record has no kept row left; its rows go on streaming from the result.
  over_ = true;
  kept_.Clear();
  for (auto& [other, kept] : by_key_) {
    kept.rows.clear();
    kept.next = 0;
    kept.dropped = other != current;
  }
}

// Stops on the first row of `key` without consuming it, so WriteRows still finds it. Rows passed
// on the way go to Keep.
void ChildRows::AdvanceTo(int64_t key) {
  for (; result_ != nullptr && !result_->AtEnd(); result_->Next()) {
    const int64_t row_key = KeyOf(*result_);
    if (row_key == key) return;
    Keep(row_key, key);
  }
}

Query& ChildRows::Alone(int64_t key) {
  // The open query is reused while the key is the same, so AnyRow followed by WriteRows runs the
  // statement once.
  if (alone_ == nullptr || alone_key_ != key) {
    const std::array keys{key};
    alone_ = CreateExportQuery(connection_, query_, keys, std::array{key_column_});
    alone_key_ = key;
    alone_->Open();
  }
  return *alone_;
}

// Consumes no row of `key`, so it can be asked before WriteRows. Kept rows answer it without
// reading the result further.
bool ChildRows::AnyRow(int64_t key) {
  Kept& kept = KeptOf(key);
  if (kept.dropped) return !Alone(key).AtEnd();
  if (kept.next < kept.rows.size()) return true;
  AdvanceTo(key);
  return result_ != nullptr && !result_->AtEnd();
}

int ChildRows::WriteRows(int64_t key, std::string_view name, std::string_view accion,
                         XmlDocument& doc, XmlDocument::Element parent) {
  Kept& kept = KeptOf(key);
  int count = 0;
  if (!kept.dropped) {
    // The kept rows came first in the result; then the rest of it streams.
    for (; kept.next < kept.rows.size(); ++kept.next, ++count) {
      writer_.WriteFormatted(kept_, kept.rows[kept.next], name, accion, doc, parent);
    }
    // Reads to the end of the result, since rows of `key` may be scattered. With keys 7 and 9 and
    // rows 7, 9, 7, the call for 7 writes two and keeps one; the call for 9 then writes the kept
    // one.
    for (; result_ != nullptr && !result_->AtEnd(); result_->Next()) {
      const int64_t row_key = KeyOf(*result_);
      if (row_key != key) {
        Keep(row_key, key);
        continue;
      }
      writer_.WriteRow(query_.columns, *result_, name, accion, doc, parent);
      ++count;
    }
    return count;
  }
  Query& alone = Alone(key);
  for (; !alone.AtEnd(); alone.Next(), ++count) {
    writer_.WriteRow(query_.columns, alone, name, accion, doc, parent);
  }
  // The query stands at its end; dropping it makes a later call for this key run it again instead
  // of finding no rows.
  alone_.reset();
  return count;
}

RecordBatch::RecordBatch(const ReadAheadRows& records, int key_column)
    : records_(records), key_column_(key_column) {}

// Gathers keys from the current record onward through the rows already read ahead. The returned
// span views keys_, so the next start replaces it.
std::span<const int64_t> RecordBatch::Start(
    int64_t key, const std::function<void(size_t k, int64_t key)>& take) {
  keys_.assign(1, key);
  for (size_t k = 1; k < records_.ahead(); ++k) {
    int64_t next = 0;
    try {
      next = IntegerValue(records_.Ahead(k, key_column_));
      // Child rows are consumed once per key, so a repeated key ends the batch. Keys 4, 5, 4 at
      // row 10 give the batch {4, 5} and end_ 12.
      if (std::find(keys_.begin(), keys_.end(), next) != keys_.end()) break;
      if (take) take(k, next);
    } catch (const Error&) {
      // An unreadable key, or an Error from `take`, ends the batch before that record; its key is
      // not added.
      break;
    }
    keys_.push_back(next);
  }
  end_ = records_.row_number() + keys_.size();
  return keys_;
}

void RecordBatch::StartWithoutKeys() {
  keys_.clear();
  end_ = records_.row_number() + records_.ahead();
}

// The read-ahead depth equals kBatchRecords, the most keys ChildRows::Start accepts.
DocumentRecords::DocumentRecords(Connection& connection, const ExportQuery& query,
                                 std::span<const int> kept, int key_column,
                                 std::optional<QueuedColumns> queued_columns)
    : rows(CreateExportQuery(connection, query, kept), query.columns, kept, kBatchRecords),
      batch(rows, key_column),
      queued(queued_columns) {}

void DocumentRecords::ReadClaimed(std::string_view claimed_status) {
  rows.Reopen({{"status", std::string(claimed_status)}});
}

std::optional<QueueRowKey> DocumentRecords::CurrentRow() const {
  if (!queued) return std::nullopt;
  return QueuedRow(rows, queued->id, queued->accion);
}

std::unique_ptr<Query> CreateExportQuery(Connection& connection, const ExportQuery& query,
                                         std::span<const int> extra) {
  if (query.param_kind == ParamKind::kIdList) {
    // WithList refuses an empty list, so the query is created with one placeholder key.
    const std::array keys{kNoRowKey};
    return CreateExportQuery(connection, query, keys, extra);
  }
  return CreateTableQuery(connection, query.sql, query.columns, extra);
}

namespace {

// The statement of a kIdList query with its list in place of its parameter:
// `count` items, each appended by `item`, separated by commas.
std::string WithList(const ExportQuery& query, size_t count,
                     const std::function<void(size_t, std::string*)>& item) {
  const std::string marker = ":" + std::string(query.param);
  // Only the first occurrence of the marker is replaced. With keys 4 and 5, "IN (:ids)" becomes
  // "IN (4, 5)" for a parameter named ids.
  const size_t at = query.sql.find(marker);
  if (query.param_kind != ParamKind::kIdList || at == std::string_view::npos || count == 0) {
    throw Error(std::string(query.name) + ": no key list for " + marker);
  }
  std::string sql(query.sql.substr(0, at));
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) sql += ", ";
    item(i, &sql);
  }
  sql += query.sql.substr(at + marker.size());
  return sql;
}

}  // namespace

std::string IdListSql(const ExportQuery& query, std::span<const int64_t> keys) {
  return WithList(query, keys.size(),
                  [&](size_t i, std::string* sql) { *sql += std::to_string(keys[i]); });
}

std::string BatchSql(const ExportQuery& query) {
  return WithList(query, kBatchRecords, [](size_t i, std::string* sql) {
    *sql += ':';
    *sql += BatchKeyName(i);
  });
}

// The names count from 1, so index 0 is "key1". They are built once and live as long as the
// program, which keeps the returned views valid; an index of kBatchRecords or more throws.
std::string_view BatchKeyName(size_t i) {
  static const std::array<std::string, kBatchRecords> names = [] {
    std::array<std::string, kBatchRecords> made;
    for (size_t k = 0; k < kBatchRecords; ++k) made[k] = "key" + std::to_string(k + 1);
    return made;
  }();
  return names.at(i);
}

std::unique_ptr<Query> CreateExportQuery(Connection& connection, const ExportQuery& query,
                                         std::span<const int64_t> keys,
                                         std::span<const int> extra) {
  return CreateTableQuery(connection, IdListSql(query, keys), query.columns, extra);
}

}  // namespace vorta
