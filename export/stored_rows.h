// Rows copied out of a query's result, so that they outlive its cursor: what
// lets a document read a batch of its records ahead and the child rows of the
// whole batch with one statement. Only the columns that are read are copied;
// a value that cannot be read keeps its error, thrown when the value is asked
// for, so a bad row fails where it is written, as if read in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/db.h"
#include "export/element_table.h"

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

}  // namespace vorta
