// The rows a document reads: its records, read a block ahead, in the batches
// their child rows are read in, and the child rows of a whole batch.
//
// Stored rows are copied out of a query's result, so that they outlive its
// cursor: what lets a document read its records ahead and the child rows of a
// batch with one statement. Only the columns that are read are copied; a value
// that cannot be read keeps its error, thrown when the value is asked for, so
// a bad row fails where it is written, as if read in place.
//
// The child rows of a batch of records (a sale's movement lines, a product's
// components, sub-products or stock entries) are read with one statement for
// the whole batch: the query's IN list, prepared once, is bound to the batch's
// keys. Each record gets its rows in the order the database returns them,
// however the result mixes the records: rows of a record not yet written are
// kept until it is (as their elements' XML, so that no value is read or
// formatted twice); the rows of the record being written stream straight from
// the result. What is kept stays within a fixed amount of memory: beyond it
// the kept rows are dropped and each record whose rows were dropped reads
// them with a statement of its own, streaming, as a large record always can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db.h"
#include "export/element_table.h"
#include "export/export_queries.h"
#include "export/xml_document.h"

namespace vorta {

// In-memory rows with the columns of an element table, walked by a position
// of their own: AtEnd / Next / Seek, and Get reads the current row.
class StoredRows final : public RowValues {
 public:
  // Copies the columns of `table` that are written, its Id columns (for
  // messages) and the columns `extra` (indexes in `table`).
  StoredRows(ElementTable table, std::span<const int> extra);

  // Copies the current row of `source` (declared over the same table).
  void Append(const RowValues& source);
  // Forgets every row; the memory stays for the next ones.
  void Clear();
  size_t size() const { return rows_; }
  // The memory the stored rows take.
  size_t bytes() const { return cells_.size() * sizeof(Cell) + texts_.size(); }
  // Makes row `row` current (size() for none).
  void Seek(size_t row) { position_ = row; }
  size_t position() const { return position_; }
  // Column `index` of row `row`. Throws the error the value gave when copied.
  Value GetAt(size_t row, int index) const;

  bool AtEnd() const { return position_ >= rows_; }
  void Next() {
    if (position_ < rows_) ++position_;
  }
  Value Get(int index) const override { return GetAt(position_, index); }

 private:
  // One value in 16 bytes: the payload is the integer, the double's or the
  // date-time's bits, the decimal's magnitude, or the text's offset in texts_.
  struct Cell {
    ColumnKind kind;
    uint8_t state;  // kNull, kPresent or kFailed (`length` indexes errors_)
    bool negative;
    uint8_t scale;
    uint32_t length;
    uint64_t payload;
  };

  ElementTable table_;
  std::vector<int> copied_;   // the columns copied, ascending
  std::vector<int> slot_of_;  // per table column: its cell in a row, or -1
  std::vector<Cell> cells_;   // copied_.size() per row
  std::string texts_;
  std::vector<std::string> errors_;
  size_t rows_ = 0;
  size_t position_ = 0;
};

// The rows of a query read ahead: a block of up to `depth` rows is copied
// from the source query at a time, so the rows after the current one can be
// looked at (their values) before they are written. Get reads the copied
// current row.
class ReadAheadRows final : public RowValues {
 public:
  // REQUIRES: `source` declares the columns of `table`.
  ReadAheadRows(std::unique_ptr<Query> source, ElementTable table, std::span<const int> extra,
                size_t depth);

  // Runs the source query again as of now, with `params`, and reads its
  // first block.
  void Reopen(std::initializer_list<SqlParam> params = {});
  bool AtEnd() const { return rows_.AtEnd(); }
  void Next();
  Value Get(int index) const override { return rows_.Get(index); }

  // The rows copied and not yet passed, the current one first.
  size_t ahead() const { return rows_.size() - rows_.position(); }
  // Column `index` of the row `k` rows after the current one. REQUIRES: k < ahead().
  Value Ahead(size_t k, int index) const { return rows_.GetAt(rows_.position() + k, index); }
  // The current row's number: rows count from 1 over the life of the
  // object (not restarting at a Reopen), so a number names one read of a row.
  uint64_t row_number() const { return first_number_ + rows_.position(); }

 private:
  void Fill();

  std::unique_ptr<Query> source_;
  StoredRows rows_;
  size_t depth_;
  uint64_t first_number_ = 1;  // the number of the first stored row
};

// The queries a document reads, opened.

// The query `query` describes, on `connection`, reading the columns
// IsColumnRead says with `extra`; an IN list holds kNoRowKey.
std::unique_ptr<Query> CreateExportQuery(Connection& connection, const ExportQuery& query,
                                         std::span<const int> extra = {});

// The statement of a kIdList query with the keys `keys` (at least one) in its list.
std::string IdListSql(const ExportQuery& query, std::span<const int64_t> keys);

// The statement of a kIdList query whose list is kBatchRecords parameters,
// named by BatchKeyName.
std::string BatchSql(const ExportQuery& query);
// The name of the parameter of the `i`th key of BatchSql's list.
std::string_view BatchKeyName(size_t i);

// The kIdList query `query` on `connection`, reading the rows of `keys`, and
// of them the columns IsColumnRead says with `extra`.
std::unique_ptr<Query> CreateExportQuery(Connection& connection, const ExportQuery& query,
                                         std::span<const int64_t> keys,
                                         std::span<const int> extra = {});

// The most records one statement reads child rows for.
inline constexpr size_t kBatchRecords = 100;

// The memory the kept child rows of a batch may take.
inline constexpr size_t kKeptChildBytes = size_t{1} << 20;

class ChildRows {
 public:
  // `query` (ParamKind::kIdList) on `connection`; `key_column` is the index,
  // in its columns, of the column that holds the record's key.
  // REQUIRES: the arguments outlive the object.
  ChildRows(Connection& connection, const ExportQuery& query, int key_column, ElementWriter& writer,
            size_t kept_bytes = kKeptChildBytes);
  ~ChildRows();

  // Starts a batch: runs one statement for the records `keys` (distinct,
  // at most kBatchRecords), whose rows are then asked for in this order (a
  // record may be passed over). No statement for no key.
  void Start(std::span<const int64_t> keys);
  // Whether the record `key` of the batch has a row.
  bool AnyRow(int64_t key);
  // Writes each row of the record `key` of the batch as an element `name`
  // under `parent` (ElementWriter::WriteRow). Returns the number written.
  int WriteRows(int64_t key, std::string_view name, std::string_view accion, XmlDocument& doc,
                XmlDocument::Element parent);

 private:
  struct Kept {
    std::vector<size_t> rows;  // in kept_, in the result's order
    size_t next = 0;           // the first not written
    bool dropped = false;      // rows were dropped: read them again alone
  };

  Kept& KeptOf(int64_t key);
  int64_t KeyOf(const Query& rows) const;
  // Reads the batch's result until its current row is one of `key` or it
  // ends, keeping the rows of other records.
  void AdvanceTo(int64_t key);
  // Keeps the result's current row, of the record `key`, while the record
  // `current` is being written.
  void Keep(int64_t key, int64_t current);
  // The statement of the record `key` alone, open.
  Query& Alone(int64_t key);

  Connection& connection_;
  const ExportQuery& query_;
  int key_column_;
  ElementWriter& writer_;
  size_t kept_bytes_;
  std::unique_ptr<Query> batch_;  // the statement of every batch, prepared once
  Query* result_ = nullptr;       // batch_ when a batch with keys is open
  // Rows of records not yet written, kept as the texts they are written with.
  FormattedRows kept_;
  std::unordered_map<int64_t, Kept> by_key_;
  bool over_ = false;             // the kept rows were dropped
  std::unique_ptr<Query> alone_;  // a dropped record's own statement
  int64_t alone_key_ = 0;
};

// The batches in which a document's records, read ahead, get their child
// rows: a batch starts at the current record and takes the records read
// ahead after it, up to one whose key repeats one of the batch (each record
// gets every child row of its key) or cannot be read (it fails when written).
class RecordBatch {
 public:
  // `key_column`: the index of the records' key in their columns.
  // REQUIRES: `records` outlives the object.
  RecordBatch(const ReadAheadRows& records, int key_column);

  // Whether the current record is past the batch, so that one starts with it.
  bool Due() const { return records_.row_number() >= end_; }
  // Starts a batch at the current record, whose key is `key`. `take(k, key)`
  // is called for the record `k` ahead (from 1) before its key joins, to
  // read what else the batch needs of it; an Error from it ends the batch
  // before that record. Returns the batch's keys, the current record's first.
  std::span<const int64_t> Start(int64_t key,
                                 const std::function<void(size_t k, int64_t key)>& take = nullptr);
  // Starts a batch of every record read ahead, for no child rows.
  void StartWithoutKeys();

 private:
  const ReadAheadRows& records_;
  int key_column_;
  std::vector<int64_t> keys_;
  uint64_t end_ = 0;  // the row number after the batch's last record
};

// The columns of a read-back record that hold its queue row's Id and Accion.
struct QueuedColumns {
  int id;
  int accion;
};

// What a document reads its records with: its main query (`query`) read
// kBatchRecords ahead, keeping the columns `kept` beyond those it writes, and
// the batches in which their child rows are read (`key_column`: the records'
// key, which their child rows name). A claimed document's records are the
// rows of its read-back statement, each a queue row (`queued`).
struct DocumentRecords {
  DocumentRecords(Connection& connection, const ExportQuery& query, std::span<const int> kept,
                  int key_column, std::optional<QueuedColumns> queued = std::nullopt);

  // The records of a claim: the rows of the read-back statement whose
  // Status is `claimed_status`.
  void ReadClaimed(std::string_view claimed_status);
  // The queue row of the current record; none for records of no queue.
  std::optional<QueueRowKey> CurrentRow() const;

  ReadAheadRows rows;
  RecordBatch batch;
  std::optional<QueuedColumns> queued;
};

}  // namespace vorta
