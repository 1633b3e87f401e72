#include "export/child_rows.h"

#include <algorithm>
#include <array>

#include "base/error.h"
#include "export/value_text.h"

namespace vorta {

ChildRows::ChildRows(Connection& connection, const ExportQuery& query, int key_column,
                     size_t kept_bytes)
    : connection_(connection),
      query_(query),
      key_column_(key_column),
      kept_bytes_(kept_bytes),
      kept_(query.columns, std::array{key_column}) {}

ChildRows::~ChildRows() = default;

void ChildRows::Start(std::span<const int64_t> keys) {
  result_.reset();
  alone_.reset();
  kept_.Clear();
  by_key_.clear();
  over_ = false;
  if (keys.empty()) return;
  if (keys.size() > kBatchRecords) throw Error(std::string(query_.name) + ": batch too large");
  for (int64_t key : keys) by_key_[key];
  result_ = CreateExportQuery(connection_, query_, keys);
  result_->Open();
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

void ChildRows::Keep(int64_t key, int64_t current) {
  const auto it = by_key_.find(key);
  // A row of no record of the batch is none of this batch's.
  if (over_ || it == by_key_.end()) return;
  it->second.rows.push_back(kept_.size());
  kept_.Append(*result_);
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

void ChildRows::AdvanceTo(int64_t key) {
  for (; result_ != nullptr && !result_->AtEnd(); result_->Next()) {
    const int64_t row_key = KeyOf(*result_);
    if (row_key == key) return;
    Keep(row_key, key);
  }
}

Query& ChildRows::Alone(int64_t key) {
  if (alone_ == nullptr || alone_key_ != key) {
    const std::array keys{key};
    alone_ = CreateExportQuery(connection_, query_, keys);
    alone_key_ = key;
    alone_->Open();
  }
  return *alone_;
}

bool ChildRows::AnyRow(int64_t key) {
  Kept& kept = KeptOf(key);
  if (kept.dropped) return !Alone(key).AtEnd();
  if (kept.next < kept.rows.size()) return true;
  AdvanceTo(key);
  return result_ != nullptr && !result_->AtEnd();
}

int ChildRows::WriteRows(int64_t key, ElementWriter& writer, std::string_view name,
                         std::string_view accion, XmlDocument& doc, XmlDocument::Element parent) {
  Kept& kept = KeptOf(key);
  int count = 0;
  if (!kept.dropped) {
    // The kept rows came first in the result; then the rest of it streams.
    for (; kept.next < kept.rows.size(); ++kept.next, ++count) {
      kept_.Seek(kept.rows[kept.next]);
      writer.WriteRow(query_.columns, kept_, name, accion, doc, parent);
    }
    for (; result_ != nullptr && !result_->AtEnd(); result_->Next()) {
      const int64_t row_key = KeyOf(*result_);
      if (row_key != key) {
        Keep(row_key, key);
        continue;
      }
      writer.WriteRow(query_.columns, *result_, name, accion, doc, parent);
      ++count;
    }
    return count;
  }
  Query& alone = Alone(key);
  for (; !alone.AtEnd(); alone.Next(), ++count) {
    writer.WriteRow(query_.columns, alone, name, accion, doc, parent);
  }
  alone_.reset();
  return count;
}

RecordBatch::RecordBatch(const ReadAheadRows& records, int key_column)
    : records_(records), key_column_(key_column) {}

std::span<const int64_t> RecordBatch::Start(
    int64_t key, const std::function<void(size_t k, int64_t key)>& take) {
  keys_.assign(1, key);
  for (size_t k = 1; k < records_.ahead(); ++k) {
    int64_t next = 0;
    try {
      next = IntegerValue(records_.Ahead(k, key_column_));
      if (std::find(keys_.begin(), keys_.end(), next) != keys_.end()) break;
      if (take) take(k, next);
    } catch (const Error&) {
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

DocumentRecords::DocumentRecords(Connection& connection, const ExportQuery& query,
                                 std::span<const int> kept, int key_column,
                                 std::optional<QueuedColumns> queued_columns)
    : rows(CreateExportQuery(connection, query), query.columns, kept, kBatchRecords),
      batch(rows, key_column),
      queued(queued_columns) {}

void DocumentRecords::ReadClaimed(std::string_view claimed_status) {
  rows.Reopen({{"status", std::string(claimed_status)}});
}

std::optional<QueueRowKey> DocumentRecords::CurrentRow() const {
  if (!queued) return std::nullopt;
  return QueuedRow(rows, queued->id, queued->accion);
}

}  // namespace vorta
