// The database layer on SQLite files. A query reads its rows as of its Open
// without blocking the point-of-sale application. In a WAL file it streams
// from a handle of its own (WAL readers never block writers), so memory stays
// flat and the other queries of the connection see the newest data; a write
// on the connection first copies what streaming queries have left. In a
// rollback-journal file, where a stepping statement would hold a SHARED lock
// against other writers, it copies its rows into the buffer at Open and
// resets at once, so no read lock outlives the one statement.
//
// A copied result is held in chunks of about kChunkBytes: the chunk being
// read stays in memory, full chunks go to a private temporary database (a
// file SQLite makes in the system's temporary folder and deletes when it is
// closed). Memory stays at one chunk per query however large the result,
// and the rows are still those of the one statement run at Open.
#include "db/sqlite/sqlite_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include "base/arena_text.h"
#include "base/error.h"
#include "base/stop_flag.h"
#include "base/utf8.h"
#include "db/connection_text.h"
#include "db/query_list.h"
#include "db/sql_text.h"
#include "db/sqlite/sqlite_field.h"

namespace vorta {
namespace {

// The memory a query's copied rows may take before they go to a temporary file.
constexpr size_t kChunkBytes = size_t{1} << 20;
static_assert(static_cast<int>(Storage::kInteger) == SQLITE_INTEGER &&
              static_cast<int>(Storage::kReal) == SQLITE_FLOAT &&
              static_cast<int>(Storage::kText) == SQLITE_TEXT &&
              static_cast<int>(Storage::kBlob) == SQLITE_BLOB &&
              static_cast<int>(Storage::kNull) == SQLITE_NULL);

class SqliteQuery;

int SqlSize(std::string_view sql) {
  if (sql.size() > INT_MAX) throw Error("SQL statement too long");
  return static_cast<int>(sql.size());
}

// A wait for a lock held elsewhere (the point of sale writing), as SQLite's
// busy handler: growing sleeps, as SQLite's own timeout makes them, up to the
// lock timeout; a stop request ends it within kStopPollInterval. The
// statement then fails with "database is locked".
struct BusyWait {
  int timeout_ms = 0;
  const StopFlag* stop = nullptr;
  std::chrono::steady_clock::time_point start;  // of the current wait
};

extern "C" int OnSqliteBusy(void* arg, int count) {
  static constexpr int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  auto& wait = *static_cast<BusyWait*>(arg);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) wait.start = now;
  const auto left = std::chrono::milliseconds(wait.timeout_ms) - (now - wait.start);
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto delay = std::min<std::chrono::steady_clock::duration>(
      std::chrono::milliseconds(kDelaysMs[std::min<size_t>(count, std::size(kDelaysMs) - 1)]),
      left);
  return SleepUnlessStopped(wait.stop, std::chrono::ceil<std::chrono::milliseconds>(delay)) ? 1 : 0;
}

// Whether a field arrives as text: a TEXT value, or for a text kind any number
// as SQLite renders it.
bool HoldsText(Storage storage, ColumnKind kind) {
  const bool text_kind = kind == ColumnKind::kText || kind == ColumnKind::kLongText;
  return storage == Storage::kText ||
         (text_kind && (storage == Storage::kInteger || storage == Storage::kReal));
}

// One connection's handle and bookkeeping, shared with its queries so a query
// may outlive the Connection object that made it.
struct ConnectionState {
  sqlite3* db = nullptr;
  std::string text;
  std::string path;  // Data Source of the open file, for messages
  BusyWait busy;     // how long a statement waits for a lock held elsewhere
  bool wal = false;
  ConnectionStats stats;
  QueryList<SqliteQuery> queries;
  // Reader handles of queries that have ended, kept for the next queries:
  // a query made per batch then costs a prepare, not a new handle with its
  // own copy of the schema.
  std::vector<sqlite3*> spare_readers;

  ~ConnectionState() { Close(); }
  void Open();
  void Close();
  // Before a write: copies the rest of every mid-result statement into its
  // query's buffer and resets it, so no read stays open across the write (an
  // open read would pin the WAL against checkpoints for the rest of the run).
  void SettleReaders();
  int64_t Execute(std::string_view sql, std::initializer_list<SqlParam> params);
  IndexState FindIndex(std::string_view table, std::span<const std::string_view> columns);
  std::vector<DriverFact> Facts(const DriverProbe& probe);
  // A second handle on the open file, for a query that reads as of its own
  // Open: a spare one when there is one.
  sqlite3* OpenReader();
  // Takes back the handle of a query that ends (its statement finalized).
  void ReleaseReader(sqlite3* handle);
  sqlite3_stmt* Prepare(std::string_view sql, unsigned flags, sqlite3* handle = nullptr);
};

// A query's rows copied out of the statement: one storage class and one
// 8-byte payload per declared column and row (the integer, the double's bits,
// or the offset of a length-prefixed text in `arena`).
struct RowBuffer {
  std::vector<Storage> storage;
  std::vector<int64_t> payload;
  std::string arena;
  size_t rows = 0;

  void Clear() {
    storage.clear();
    payload.clear();
    arena.clear();
    rows = 0;
  }
  size_t Bytes() const { return storage.size() + payload.size() * sizeof(int64_t) + arena.size(); }
  int64_t AddText(std::string_view text) {
    const auto offset = static_cast<int64_t>(arena.size());
    const auto length = static_cast<uint32_t>(text.size());
    arena.append(reinterpret_cast<const char*>(&length), sizeof length);
    AppendToArena(&arena, text, kChunkBytes);
    return offset;
  }
  std::string_view Text(int64_t offset) const {
    uint32_t length = 0;
    std::memcpy(&length, arena.data() + offset, sizeof length);
    return std::string_view(arena).substr(static_cast<size_t>(offset) + sizeof length, length);
  }
};

// SQLite's count of the memory it holds takes a process-wide lock at each of
// its allocations, and nothing here reads the count. Turned off before the
// first database is opened (SQLite refuses the setting once it is in use,
// and then nothing changes).
void LeaveMemoryUncounted() {
  static const bool once = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)once;
}

// Full chunks of a query's copied rows, in a private temporary database that
// lives as long as this object. Chunk i is the row with rowid i + 1.
class SpillFile {
 public:
  // `where` names the query in messages.
  explicit SpillFile(std::string where) : where_(std::move(where)) {}
  ~SpillFile() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    sqlite3_close_v2(db_);
  }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  int64_t count() const { return count_; }

  // Appends `chunk` as chunk count().
  void Write(const RowBuffer& chunk) {
    if (db_ == nullptr) Open();
    sqlite3_bind_int64(insert_, 1, count_ + 1);
    sqlite3_bind_int64(insert_, 2, static_cast<int64_t>(chunk.rows));
    BindBlob(insert_, 3, chunk.storage.data(), chunk.storage.size() * sizeof(Storage));
    BindBlob(insert_, 4, chunk.payload.data(), chunk.payload.size() * sizeof(int64_t));
    BindBlob(insert_, 5, chunk.arena.data(), chunk.arena.size());
    const int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    if (rc != SQLITE_DONE) Fail();
    ++count_;
  }

  // Replaces `chunk` with chunk `index`.
  void Read(int64_t index, RowBuffer* chunk) {
    sqlite3_bind_int64(select_, 1, index + 1);
    if (sqlite3_step(select_) != SQLITE_ROW) {
      sqlite3_reset(select_);
      Fail();
    }
    chunk->rows = static_cast<size_t>(sqlite3_column_int64(select_, 0));
    CopyBlob(1, &chunk->storage);
    CopyBlob(2, &chunk->payload);
    const auto* arena = static_cast<const char*>(sqlite3_column_blob(select_, 3));
    chunk->arena.assign(arena != nullptr ? arena : "",
                        static_cast<size_t>(sqlite3_column_bytes(select_, 3)));
    sqlite3_reset(select_);
  }

 private:
  void Open() {
    LeaveMemoryUncounted();
    // "" opens a private database on a temporary file; no journal and no
    // syncs, since nothing of it needs to survive a failure, and a small
    // cache, since each chunk is written once and read once. The largest
    // pages: a chunk of about a megabyte is then 16 writes and 16 reads of
    // the file, not 256 of each.
    if (sqlite3_open_v2("", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(db_,
                     "pragma page_size=65536; pragma journal_mode=off; pragma synchronous=off;"
                     "pragma cache_size=-256;"
                     "create table chunk (id integer primary key, rows, storage, payload, arena)",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "insert into chunk values (?, ?, ?, ?, ?)", -1, &insert_,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "select rows, storage, payload, arena from chunk where id = ?", -1,
                           &select_, nullptr) != SQLITE_OK) {
      Fail();
    }
  }

  static void BindBlob(sqlite3_stmt* stmt, int index, const void* data, size_t bytes) {
    sqlite3_bind_blob64(stmt, index, bytes > 0 ? data : "", bytes, SQLITE_STATIC);
  }

  template <typename T>
  void CopyBlob(int column, std::vector<T>* out) {
    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(select_, column));
    out->resize(bytes / sizeof(T));
    if (bytes > 0) std::memcpy(out->data(), sqlite3_column_blob(select_, column), bytes);
  }

  [[noreturn]] void Fail() const {
    throw Error(where_ + ": the temporary file for its rows failed: " +
                (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"));
  }

  std::string where_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  int64_t count_ = 0;
};

struct Param {
  std::string name;
  std::optional<int64_t> integer;  // unset: the parameter is a text
  std::string text;
};

// A declared column resolved against the statement's result.
struct BoundColumn {
  int position = 0;
  ColumnKind kind = ColumnKind::kText;
  std::string where;  // "table.column" for messages
  int copied = -1;    // its place in a copied row; -1: declared as never read
};

class SqliteQuery final : public Query {
 public:
  SqliteQuery(std::shared_ptr<ConnectionState> connection, std::string_view sql,
              std::vector<ColumnDecl> columns)
      : connection_(std::move(connection)),
        sql_(RewriteTop(sql)),
        tables_(FromTables(sql)),
        columns_(std::move(columns)),
        name_(QueryName(tables_)) {}

  ~SqliteQuery() override { Detach(); }

  void Close() override {
    if (stmt_ != nullptr && mode_ == Mode::kStreaming && !at_end_) sqlite3_reset(stmt_);
    spill_.reset();
    mode_ = Mode::kClosed;
    at_end_ = true;
  }

  void SetParam(std::string_view name, int64_t value) override {
    Param& param = FindOrAddParam(name);
    param.integer = value;
    param.text.clear();
  }

  void SetParam(std::string_view name, std::string_view value) override {
    Param& param = FindOrAddParam(name);
    param.integer.reset();
    param.text = value;
  }

  void Open() override;
  bool IsOpen() const override { return mode_ != Mode::kClosed; }
  bool AtEnd() const override { return at_end_; }
  void Next() override;
  Value Get(int index) const override;

  // The connection closes: its statements must be finalized first.
  void Detach() {
    Close();
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    param_of_marker_.clear();
    connection_->ReleaseReader(reader_);
    reader_ = nullptr;
  }

  void SwitchToBuffered() {
    if (mode_ != Mode::kStreaming || at_end_) return;
    BufferRest();
    mode_ = Mode::kBuffered;
  }

 private:
  enum class Mode { kClosed, kStreaming, kBuffered };

  // A statement's parameters are set in the same order each time it runs:
  // the one after the last found is looked at first.
  Param& FindOrAddParam(std::string_view name) {
    if (next_param_ < params_.size() && EqualsNoCase(params_[next_param_].name, name)) {
      return params_[next_param_++];
    }
    for (size_t i = 0; i < params_.size(); ++i) {
      if (EqualsNoCase(params_[i].name, name)) {
        next_param_ = i + 1;
        return params_[i];
      }
    }
    next_param_ = params_.size() + 1;
    return params_.emplace_back(Param{std::string(name), std::nullopt, ""});
  }

  void Prepare();
  void ResolveColumns();
  BoundColumn ResolveColumn(const ColumnDecl& decl) const;
  void BindParams();
  void MatchParams();
  void BufferRest();
  void CopyRows();
  void SpillChunk();
  void LoadNextChunk();
  void AppendRow();
  [[noreturn]] void FailStep(int rc);
  RawField StatementField(const BoundColumn& column) const;
  RawField BufferField(int index) const;
  void CheckIndex(int index) const;

  std::shared_ptr<ConnectionState> connection_;
  QueryList<SqliteQuery>::Entry entry_{connection_->queries, this};
  std::string sql_;
  std::vector<TableRef> tables_;
  std::vector<ColumnDecl> columns_;
  std::string name_;  // the tables read, for messages
  std::vector<Param> params_;
  size_t next_param_ = 0;  // where FindOrAddParam looks first
  // Per parameter of the statement, its value in params_: found by name when
  // the statement is first bound, and again once a parameter is added.
  std::vector<size_t> param_of_marker_;
  size_t params_matched_ = 0;  // params_.size() when param_of_marker_ was made

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* reader_ = nullptr;  // WAL files: the query's own handle, its own snapshot
  std::vector<BoundColumn> bound_;
  size_t copied_columns_ = 0;  // the columns read, those a copied row holds
  Mode mode_ = Mode::kClosed;
  bool at_end_ = true;
  RowBuffer buffer_;  // the chunk of copied rows being read
  size_t row_ = 0;
  std::unique_ptr<SpillFile> spill_;  // the chunks beyond the first, when there are any
  int64_t next_chunk_ = 0;
};

void SqliteQuery::Open() {
  if (IsOpen()) return;
  ++connection_->stats.statements;
  if (connection_->db == nullptr) connection_->Open();
  if (stmt_ == nullptr) Prepare();
  BindParams();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt_);
    mode_ = Mode::kStreaming;
    at_end_ = true;
    return;
  }
  if (rc != SQLITE_ROW) FailStep(rc);
  at_end_ = false;
  if (connection_->wal) {
    mode_ = Mode::kStreaming;
    return;
  }
  BufferRest();
  mode_ = Mode::kBuffered;
}

void SqliteQuery::Next() {
  if (at_end_) return;
  if (mode_ == Mode::kBuffered) {
    if (++row_ < buffer_.rows) return;
    if (spill_ == nullptr || next_chunk_ == spill_->count()) {
      at_end_ = true;
      return;
    }
    try {
      LoadNextChunk();
    } catch (...) {
      Close();
      throw;
    }
    return;
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return;
  if (rc != SQLITE_DONE) FailStep(rc);
  sqlite3_reset(stmt_);
  at_end_ = true;
}

Value SqliteQuery::Get(int index) const {
  CheckIndex(index);
  if (at_end_) {
    Value null;
    null.kind = columns_[index].kind;
    return null;
  }
  const BoundColumn& column = bound_[index];
  if (column.copied < 0) throw Error(column.where + ": declared as never read, and read");
  const RawField field = mode_ == Mode::kStreaming ? StatementField(column) : BufferField(index);
  return ConvertField(field, column.kind, column.where);
}

// The column's value is looked up once and read from there: each
// sqlite3_column_* call would look it up again and settle the handle's error
// state after. The value is used on this thread only, before the next step.
inline RawField SqliteQuery::StatementField(const BoundColumn& column) const {
  sqlite3_value* const value = sqlite3_column_value(stmt_, column.position);
  RawField field;
  field.storage = static_cast<Storage>(sqlite3_value_type(value));
  if (field.storage == Storage::kInteger) {
    field.integer = sqlite3_value_int64(value);
  } else if (field.storage == Storage::kReal) {
    field.real = sqlite3_value_double(value);
  }
  if (HoldsText(field.storage, column.kind)) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (text == nullptr) throw Error(connection_->path + ": " + name_ + ": out of memory");
    field.text = std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value)));
  }
  return field;
}

RawField SqliteQuery::BufferField(int index) const {
  const size_t cell = row_ * copied_columns_ + static_cast<size_t>(bound_[index].copied);
  RawField field;
  field.storage = buffer_.storage[cell];
  const int64_t payload = buffer_.payload[cell];
  if (HoldsText(field.storage, bound_[index].kind)) {
    field.text = buffer_.Text(payload);
  } else if (field.storage == Storage::kInteger) {
    field.integer = payload;
  } else if (field.storage == Storage::kReal) {
    field.real = std::bit_cast<double>(payload);
  }
  return field;
}

void SqliteQuery::CheckIndex(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= columns_.size()) {
    throw Error(name_ + ": no declared column " + std::to_string(index));
  }
}

void SqliteQuery::Prepare() {
  // All statements of one handle share one read transaction: in a WAL file
  // each query reads on a handle of its own, so it streams from the snapshot
  // of its own Open while other queries open and see the newest data.
  try {
    if (connection_->wal) reader_ = connection_->OpenReader();
    stmt_ = connection_->Prepare(sql_, SQLITE_PREPARE_PERSISTENT, reader_);
    ResolveColumns();
  } catch (...) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    sqlite3_close_v2(reader_);
    reader_ = nullptr;
    throw;
  }
}

void SqliteQuery::ResolveColumns() {
  bound_.clear();
  copied_columns_ = 0;
  for (const ColumnDecl& decl : columns_) {
    bound_.push_back(ResolveColumn(decl));
    if (decl.read) bound_.back().copied = static_cast<int>(copied_columns_++);
  }
}

BoundColumn SqliteQuery::ResolveColumn(const ColumnDecl& decl) const {
  const size_t dot = decl.name.rfind('.');
  const std::string_view column = dot == std::string::npos
                                      ? std::string_view(decl.name)
                                      : std::string_view(decl.name).substr(dot + 1);
  std::optional<std::string> table;  // the real table a qualified name names
  if (dot != std::string::npos) {
    const std::string_view qualifier = std::string_view(decl.name).substr(0, dot);
    for (const TableRef& ref : tables_) {
      if (EqualsNoCase(ref.alias, qualifier) ||
          (ref.alias.empty() && EqualsNoCase(ref.table, qualifier))) {
        table = ref.table;
      }
    }
    if (!table) throw Error(name_ + ": column " + decl.name + " names no table of the query");
  }
  int found = -1;
  for (int i = 0; i < sqlite3_column_count(stmt_); ++i) {
    if (!EqualsNoCase(sqlite3_column_name(stmt_, i), column)) continue;
    const char* origin = sqlite3_column_table_name(stmt_, i);
    if (table && (origin == nullptr || !EqualsNoCase(origin, *table))) continue;
    if (found >= 0) throw Error(name_ + ": column " + decl.name + " is ambiguous in the result");
    found = i;
  }
  if (found < 0) throw Error(name_ + ": column " + decl.name + " is not in the result");
  const char* origin = sqlite3_column_table_name(stmt_, found);
  BoundColumn bound{
      found, decl.kind,
      std::string(origin != nullptr ? origin : name_) + "." + sqlite3_column_name(stmt_, found)};
  const char* declared = sqlite3_column_decltype(stmt_, found);
  if (declared != nullptr) {
    const std::optional<KindGroup> group = GroupOfDeclaredType(declared);
    if (!group || *group != GroupOf(decl.kind)) {
      throw Error(bound.where + ": declared " + std::string(KindName(decl.kind)) +
                  " in the query, but the column's type is " + declared);
    }
  }
  return bound;
}

void SqliteQuery::BindParams() {
  if (param_of_marker_.empty() || params_matched_ != params_.size()) MatchParams();
  for (size_t i = 0; i < param_of_marker_.size(); ++i) {
    const Param& param = params_[param_of_marker_[i]];
    const int marker = static_cast<int>(i) + 1;
    if (param.integer) {
      sqlite3_bind_int64(stmt_, marker, *param.integer);
    } else {
      sqlite3_bind_text(stmt_, marker, param.text.data(), SqlSize(param.text), SQLITE_TRANSIENT);
    }
  }
}

void SqliteQuery::MatchParams() {
  std::vector<size_t> matched;
  std::vector<bool> used(params_.size(), false);
  for (int i = 1; i <= sqlite3_bind_parameter_count(stmt_); ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt_, i);
    if (name == nullptr) throw Error(name_ + ": unnamed parameter in the SQL");
    const std::string_view bare = std::string_view(name).substr(1);
    auto it = std::find_if(params_.begin(), params_.end(),
                           [&](const Param& p) { return EqualsNoCase(p.name, bare); });
    if (it == params_.end()) throw Error(name_ + ": parameter " + name + " has no value");
    matched.push_back(static_cast<size_t>(it - params_.begin()));
    used[matched.back()] = true;
  }
  for (size_t i = 0; i < params_.size(); ++i) {
    if (!used[i]) throw Error(name_ + ": the SQL has no parameter :" + params_[i].name);
  }
  param_of_marker_ = std::move(matched);
  params_matched_ = params_.size();
}

void SqliteQuery::BufferRest() {
  buffer_.Clear();
  spill_.reset();
  row_ = 0;
  try {
    CopyRows();
    sqlite3_reset(stmt_);
    if (spill_ != nullptr) {
      if (buffer_.rows > 0) SpillChunk();
      next_chunk_ = 0;
      LoadNextChunk();
    }
  } catch (...) {
    // Whatever failed, the statement must not keep its read lock.
    sqlite3_reset(stmt_);
    Close();
    throw;
  }
  at_end_ = buffer_.rows == 0;
}

// Copies the current row and the rest of the statement's rows into chunks.
// A full chunk is spilled only once a next row comes, after the statement
// has moved on from the rows in it: a result that fits in one chunk, however
// large its one row, is never spilled, and a spilled row is held once by
// this query while SQLite writes it, not also by the statement.
void SqliteQuery::CopyRows() {
  for (;;) {
    AppendRow();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) FailStep(rc);
    if (buffer_.Bytes() >= kChunkBytes) SpillChunk();
  }
}

void SqliteQuery::SpillChunk() {
  if (spill_ == nullptr) spill_ = std::make_unique<SpillFile>(connection_->path + ": " + name_);
  spill_->Write(buffer_);
  buffer_.Clear();
  ++connection_->stats.spilled_chunks;
}

void SqliteQuery::LoadNextChunk() {
  spill_->Read(next_chunk_++, &buffer_);
  row_ = 0;
}

void SqliteQuery::AppendRow() {
  for (const BoundColumn& column : bound_) {
    if (column.copied < 0) continue;
    const RawField field = StatementField(column);
    int64_t payload = 0;
    if (HoldsText(field.storage, column.kind)) {
      payload = buffer_.AddText(field.text);
    } else if (field.storage == Storage::kInteger) {
      payload = field.integer;
    } else if (field.storage == Storage::kReal) {
      payload = std::bit_cast<int64_t>(field.real);
    }
    buffer_.storage.push_back(field.storage);
    buffer_.payload.push_back(payload);
  }
  ++buffer_.rows;
  ++connection_->stats.buffered_rows;
}

void SqliteQuery::FailStep(int rc) {
  const std::string message =
      connection_->path + ": " + name_ + ": " +
      (rc == sqlite3_errcode(sqlite3_db_handle(stmt_)) ? sqlite3_errmsg(sqlite3_db_handle(stmt_))
                                                       : sqlite3_errstr(rc));
  sqlite3_reset(stmt_);
  mode_ = Mode::kClosed;
  at_end_ = true;
  throw Error(message);
}

sqlite3_stmt* ConnectionState::Prepare(std::string_view sql, unsigned flags, sqlite3* handle) {
  if (handle == nullptr) handle = db;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(handle, sql.data(), SqlSize(sql), flags, &stmt, &tail);
  if (rc != SQLITE_OK) throw Error(path + ": " + sqlite3_errmsg(handle));
  if (stmt == nullptr) throw Error(path + ": empty SQL statement");
  if (!IsBlankSql(std::string_view(tail, static_cast<size_t>(sql.data() + sql.size() - tail)))) {
    sqlite3_finalize(stmt);
    throw Error(path + ": more than one SQL statement in one command");
  }
  ++stats.prepares;
  return stmt;
}

// Runs a one-row statement of the opening checks and returns its first column.
std::string ReadOne(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string result;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) throw Error(sqlite3_errmsg(db));
  return result;
}

void ConnectionState::Open() {
  LeaveMemoryUncounted();
  if (db != nullptr) return;
  std::optional<std::string> source;
  try {
    source = FindConnectionItem(ParseConnectionText(text), "Data Source");
  } catch (const Error& error) {
    throw ConnectionError(error.what());
  }
  if (!source || source->empty()) throw ConnectionError("connection text: no Data Source");
  if (source->find('\0') != std::string::npos) {
    throw ConnectionError("connection text: the Data Source holds a NUL character");
  }
  // A FIFO or a device would block the first read, or never end.
  std::error_code status_error;
  const auto status = std::filesystem::status(PathFromUtf8(*source), status_error);
  if (!status_error && std::filesystem::exists(status) &&
      !std::filesystem::is_regular_file(status)) {
    throw ConnectionError(*source + ": not a regular file");
  }
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(source->c_str(), &handle,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK && sqlite3_db_readonly(handle, "main") == 1) {
    // SQLite falls back to reading a file it may not write; its first read
    // would then leave a -shm file of the same mode beside a WAL database,
    // which would stop every later writer, the point of sale included.
    // Refused before anything is read.
    sqlite3_close_v2(handle);
    throw ConnectionError(*source + ": the file is read-only, and the database must be written");
  }
  if (rc == SQLITE_OK) {
    sqlite3_busy_handler(handle, OnSqliteBusy, &busy);
    try {
      // Opening is lazy: a read proves the file is a database.
      ReadOne(handle, "select count(*) from sqlite_master");
      // SQLite takes an empty file for an empty database; no application's
      // database is empty, so such a file is refused like any other non-database.
      if (ReadOne(handle, "pragma page_count") == "0") throw Error("empty file, not a database");
      wal = ReadOne(handle, "pragma journal_mode") == "wal";
    } catch (const Error& error) {
      sqlite3_close_v2(handle);
      throw ConnectionError(*source + ": " + error.what());
    }
  } else {
    const std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    throw ConnectionError(*source + ": " + message);
  }
  db = handle;
  path = *source;
}

sqlite3* ConnectionState::OpenReader() {
  if (!spare_readers.empty()) {
    sqlite3* spare = spare_readers.back();
    spare_readers.pop_back();
    return spare;
  }
  sqlite3* handle = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    throw Error(path + ": " + message);
  }
  sqlite3_busy_handler(handle, OnSqliteBusy, &busy);
  // A reader's query reads each page about once (a scan, or the lookups of
  // one batch of keys) and the file's pages stay in the system's cache, so a
  // reader keeps a small cache of its own instead of SQLite's 2 MB: each
  // query that stays prepared holds a reader.
  if (sqlite3_exec(handle, "pragma cache_size=-512", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(handle);
    sqlite3_close_v2(handle);
    throw Error(path + ": " + message);
  }
  return handle;
}

void ConnectionState::ReleaseReader(sqlite3* handle) {
  constexpr size_t kSpareReaders = 4;
  if (handle == nullptr) return;
  if (db == nullptr || spare_readers.size() >= kSpareReaders) {
    sqlite3_close_v2(handle);
    return;
  }
  spare_readers.push_back(handle);
}

void ConnectionState::Close() {
  if (db == nullptr) return;
  for (SqliteQuery* query : queries) query->Detach();
  for (sqlite3* spare : spare_readers) sqlite3_close_v2(spare);
  spare_readers.clear();
  sqlite3_close_v2(db);
  db = nullptr;
}

void ConnectionState::SettleReaders() {
  for (SqliteQuery* query : queries) query->SwitchToBuffered();
}

// Binds every ":name" parameter of `stmt` from `params`; a parameter without
// a value or a value without a parameter is an error naming it.
void BindExecuteParams(sqlite3_stmt* stmt, std::initializer_list<SqlParam> params,
                       const std::string& where) {
  std::vector<bool> used(params.size(), false);
  for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    if (name == nullptr) throw Error(where + ": unnamed parameter in the SQL");
    const std::string_view bare = std::string_view(name).substr(1);
    const auto it = std::find_if(params.begin(), params.end(),
                                 [&](const SqlParam& p) { return EqualsNoCase(p.name, bare); });
    if (it == params.end()) throw Error(where + ": parameter " + name + " has no value");
    used[static_cast<size_t>(it - params.begin())] = true;
    if (const int64_t* integer = std::get_if<int64_t>(&it->value)) {
      sqlite3_bind_int64(stmt, i, *integer);
    } else {
      const std::string& text = std::get<std::string>(it->value);
      sqlite3_bind_text(stmt, i, text.data(), SqlSize(text), SQLITE_TRANSIENT);
    }
  }
  size_t index = 0;
  for (const SqlParam& param : params) {
    if (!used[index++]) {
      throw Error(where + ": the SQL has no parameter :" + std::string(param.name));
    }
  }
}

int64_t ConnectionState::Execute(std::string_view sql, std::initializer_list<SqlParam> params) {
  if (db == nullptr) Open();
  SettleReaders();
  sqlite3_stmt* stmt = Prepare(sql, 0);
  int rc = SQLITE_ROW;
  try {
    BindExecuteParams(stmt, params, path);
  } catch (...) {
    sqlite3_finalize(stmt);
    throw;
  }
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  const std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw Error(path + ": " + error);
  return sqlite3_changes64(db);
}

// Runs `sql` with its one parameter bound to `text` and calls `row` with
// each result row's statement.
template <typename RowFn>
void ForEachRow(sqlite3* db, const std::string& path, const char* sql, std::string_view text,
                RowFn&& row) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_bind_text(stmt, 1, text.data(), SqlSize(text), SQLITE_TRANSIENT);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) row(stmt);
  }
  const std::string error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw Error(path + ": " + error);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Whether `names` holds exactly the names of `columns`, in any order.
bool SameColumns(const std::vector<std::string>& names, std::span<const std::string_view> columns) {
  if (names.size() != columns.size()) return false;
  return std::all_of(columns.begin(), columns.end(), [&](std::string_view column) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return EqualsNoCase(name, column); });
  });
}

IndexState ConnectionState::FindIndex(std::string_view table,
                                      std::span<const std::string_view> columns) {
  if (db == nullptr) Open();
  // The one INTEGER PRIMARY KEY column of a rowid table is the rowid itself:
  // a key no index list shows.
  std::vector<std::string> key;
  bool integer_key = false;
  bool exists = false;
  ForEachRow(db, path, "select name, type, pk from pragma_table_info(?1) order by pk", table,
             [&](sqlite3_stmt* stmt) {
               exists = true;
               if (sqlite3_column_int(stmt, 2) == 0) return;
               key.push_back(ColumnText(stmt, 0));
               integer_key = EqualsNoCase(ColumnText(stmt, 1), "INTEGER");
             });
  if (!exists) return IndexState::kUnknown;
  if (key.size() == 1 && integer_key && SameColumns(key, columns)) return IndexState::kPresent;
  std::vector<std::string> indexes;
  ForEachRow(db, path, "select name from pragma_index_list(?1)", table,
             [&](sqlite3_stmt* stmt) { indexes.push_back(ColumnText(stmt, 0)); });
  for (const std::string& index : indexes) {
    std::vector<std::string> leading;
    ForEachRow(db, path, "select name from pragma_index_info(?1) order by seqno", index,
               [&](sqlite3_stmt* stmt) {
                 if (leading.size() < columns.size()) leading.push_back(ColumnText(stmt, 0));
               });
    if (SameColumns(leading, columns)) return IndexState::kPresent;
  }
  return IndexState::kMissing;
}

// The SQLite library answers what an ODBC driver is asked: its names for a
// join's clashing columns and the stored text of a decimal and a date-time.
std::vector<DriverFact> ConnectionState::Facts(const DriverProbe& probe) {
  if (db == nullptr) Open();
  std::vector<DriverFact> facts;
  facts.push_back({"driver_name", "SQLite library (no ODBC driver)"});
  facts.push_back({"driver_version", sqlite3_libversion()});
  facts.push_back({"dbms_name", "SQLite"});
  facts.push_back({"dbms_version", sqlite3_libversion()});
  facts.push_back({"bitness", std::to_string(sizeof(void*) * 8) + "-bit program"});
  const auto finalize = [](sqlite3_stmt* stmt) { sqlite3_finalize(stmt); };
  std::string join;
  try {
    const std::unique_ptr<sqlite3_stmt, decltype(finalize)> stmt(
        Prepare(RewriteTop(probe.join_sql), 0), finalize);
    const int count = sqlite3_column_count(stmt.get());
    for (int i = 0; i < count; ++i) {
      const std::string_view name = sqlite3_column_name(stmt.get(), i);
      int same = 0;
      for (int j = 0; j < count; ++j)
        same += EqualsNoCase(sqlite3_column_name(stmt.get(), j), name);
      if (same < 2) continue;
      if (!join.empty()) join += ", ";
      join += name;
    }
    if (join.empty()) join = "no two columns share a name";
  } catch (const Error& error) {
    join = std::string("cannot tell: ") + error.what();
  }
  facts.push_back({"join_columns", join});
  std::string decimal = "no such column in the query";
  const auto behaviour = [&] {
    facts.push_back({"cursor_commit", "cursors stay open"});
    facts.push_back({"timeouts", "a lock is waited for up to VORTA_LOCK_TIMEOUT (" +
                                     std::to_string(busy.timeout_ms) + " ms)"});
    return facts;
  };
  if (probe.value_sql.empty()) return behaviour();
  std::string date_time = decimal;
  try {
    const std::unique_ptr<sqlite3_stmt, decltype(finalize)> stmt(
        Prepare(RewriteTop(probe.value_sql), 0), finalize);
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw Error(path + ": " + sqlite3_errmsg(db));
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      const char* declared = sqlite3_column_decltype(stmt.get(), i);
      const auto group = GroupOfDeclaredType(declared == nullptr ? "" : declared);
      std::string* out = group == KindGroup::kDecimal    ? &decimal
                         : group == KindGroup::kDateTime ? &date_time
                                                         : nullptr;
      if (out == nullptr || *out != "no such column in the query") continue;
      if (rc != SQLITE_ROW) {
        *out = "no row to read";
      } else if (sqlite3_column_type(stmt.get(), i) == SQLITE_NULL) {
        *out = "null";
      } else {
        *out = "\"" + ColumnText(stmt.get(), i) + "\" (stored as " +
               (sqlite3_column_type(stmt.get(), i) == SQLITE_TEXT ? "text" : "a number") + ")";
      }
    }
  } catch (const Error& error) {
    decimal = date_time = std::string("cannot tell: ") + error.what();
  }
  facts.push_back({"decimal_text", decimal});
  facts.push_back({"date_time_text", date_time});
  return behaviour();
}

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(std::string text, int busy_timeout_ms, const StopFlag* stop)
      : state_(std::make_shared<ConnectionState>()) {
    state_->text = std::move(text);
    state_->busy.timeout_ms = busy_timeout_ms;
    state_->busy.stop = stop;
  }
  ~SqliteConnection() override { state_->Close(); }

  void Close() override { state_->Close(); }
  void SetConnectionText(std::string text) override {
    if (IsOpen()) throw Error("connection text changed while the connection is open");
    state_->text = std::move(text);
  }
  void Open() override { state_->Open(); }
  bool IsOpen() const override { return state_->db != nullptr; }
  int64_t Execute(std::string_view sql, std::initializer_list<SqlParam> params) override {
    ++state_->stats.statements;
    return state_->Execute(sql, params);
  }
  // IMMEDIATE takes the write lock at once: no other connection can write
  // between what the transaction reads first and its commit.
  void BeginWrite() override { state_->Execute("begin immediate", {}); }
  void Commit() override { state_->Execute("commit", {}); }
  void Rollback() override {
    if (state_->db != nullptr && sqlite3_get_autocommit(state_->db) == 0) {
      state_->Execute("rollback", {});
    }
  }
  std::unique_ptr<Query> CreateQuery(std::string sql, std::vector<ColumnDecl> columns) override {
    return std::make_unique<SqliteQuery>(state_, sql, std::move(columns));
  }
  IndexState FindIndex(std::string_view table, std::span<const std::string_view> columns) override {
    return state_->FindIndex(table, columns);
  }
  std::vector<DriverFact> DriverFacts(const DriverProbe& probe) override {
    return state_->Facts(probe);
  }
  ConnectionStats stats() const override { return state_->stats; }

 private:
  std::shared_ptr<ConnectionState> state_;
};

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(const DatabaseOptions& options)
      : busy_timeout_ms_(static_cast<int>(
            std::clamp<int64_t>(options.lock_timeout.count(), 0, std::numeric_limits<int>::max()))),
        stop_(options.stop) {}
  std::unique_ptr<Connection> CreateConnection(std::string connection_text) override {
    return std::make_unique<SqliteConnection>(std::move(connection_text), busy_timeout_ms_, stop_);
  }

 private:
  int busy_timeout_ms_;
  const StopFlag* stop_;
};

}  // namespace

std::unique_ptr<Database> CreateSqliteDatabase(const DatabaseOptions& options) {
  return std::make_unique<SqliteDatabase>(options);
}

}  // namespace vorta
