// The database access layer: exactly the operations the exporter needs of its
// database platform (connections, parameterised queries with declared columns,
// typed field reads, execute with parameters, write transactions). One
// implementation per engine (db/sqlite/, db/odbc/), chosen at run time by name
// (db/layers.h); nothing outside an implementation sees its engine.
// SQL texts are written as the stores' Access databases take them: "select
// top N", a reserved word as a name in brackets ("[Desc]"), ":name" parameters.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/stop_flag.h"
#include "base/value.h"

namespace vorta {

// A column a query declares: bound by name when the query opens. `size` is the
// declared size of a text column in characters (0 for long text and non-text).
struct ColumnDecl {
  std::string name;  // "Total", or qualified by alias: "B.Id", "A.Id"
  ColumnKind kind;
  int size = 0;
  // False for a column only declared, so that opening checks it exists, and
  // never read: a layer that copies a result may leave it out, and reading
  // it is an error.
  bool read = true;
};

// A value bound to a ":name" parameter of a statement (name without the colon).
using SqlValue = std::variant<int64_t, std::string>;
struct SqlParam {
  std::string_view name;
  SqlValue value;
};

// The values of one row by declared column: a query's current row, or a row
// kept after its query moved on (export/document_rows.h).
class RowValues {
 public:
  // The value of declared column `index` (its position in the declaration);
  // null when there is no row. Throws Error when the value cannot be read.
  virtual Value Get(int index) const = 0;

 protected:
  ~RowValues() = default;
};

// A query over one connection. Calling order: Close, SetParam..., Open, then
// AtEnd / Get / Next. The result is a snapshot taken at Open.
class Query : public RowValues {
 public:
  virtual ~Query() = default;

  virtual void Close() = 0;
  // REQUIRES: closed. Binds the named parameter (":name" in the SQL, name
  // given without the colon) for the next Open.
  virtual void SetParam(std::string_view name, int64_t value) = 0;
  virtual void SetParam(std::string_view name, std::string_view value) = 0;
  // Runs the SQL with the current parameters, opening the connection when it
  // is closed. A query already open stays open, unchanged. Fails when a
  // declared column is missing from the result or of an incompatible kind.
  virtual void Open() = 0;
  virtual bool IsOpen() const = 0;
  virtual bool AtEnd() const = 0;
  virtual void Next() = 0;

  // Runs the SQL again as of now: Close, SetParam for each of `params`, Open.
  void Reopen(std::initializer_list<SqlParam> params = {}) {
    Close();
    for (const SqlParam& param : params) {
      if (const int64_t* integer = std::get_if<int64_t>(&param.value)) {
        SetParam(param.name, *integer);
      } else {
        SetParam(param.name, std::get<std::string>(param.value));
      }
    }
    Open();
  }

  // The value of declared column `index` (its position in the declaration)
  // in the current row; null when there is no current row. Throws Error
  // naming table and column when the stored value does not fit the kind.
  Value Get(int index) const override = 0;
};

// Whether a table has an index that a lookup by some columns can use.
enum class IndexState { kPresent, kMissing, kUnknown };

// One thing a layer tells of its driver, for the operator's check:
// "driver_name" and its text.
struct DriverFact {
  std::string name;
  std::string value;
};

// What the driver facts read: a join whose two tables share column names
// ("select B.*, A.* from ..."), and a query whose first row holds a decimal
// and a date-time column. Neither needs to return a row.
struct DriverProbe {
  std::string_view join_sql;
  std::string_view value_sql;
};

// What one connection has done since it was created, its queries' work
// included (also of queries that outlive the Connection object).
struct ConnectionStats {
  // Statements run: every query opened that was not open, and every command
  // executed (not the begin and end of a write transaction). --verbose tells
  // them per company.
  int64_t statements = 0;
  // Statements prepared, queries and commands alike: a query opened again
  // with new parameters reuses its statement.
  int64_t prepares = 0;
  // Rows copied out of statements to be read later, and chunks of them moved
  // to a temporary file (the SQLite layer's; the ODBC layer leaves them 0).
  int64_t buffered_rows = 0;
  int64_t spilled_chunks = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;

  virtual void Close() = 0;
  // REQUIRES: closed. The connection text ("key=value;..." items) for the next Open.
  virtual void SetConnectionText(std::string text) = 0;
  // Opens the database named by the text's Data Source. Never creates a
  // file. Throws ConnectionError naming the file (never the password).
  virtual void Open() = 0;
  virtual bool IsOpen() const = 0;
  // Runs one SQL statement at once with its ":name" parameters bound from
  // `params` (every parameter needs a value and every value a parameter); any
  // result rows are ignored. Returns the number of rows the statement changed.
  // Values are always bound, never put into the SQL text.
  virtual int64_t Execute(std::string_view sql, std::initializer_list<SqlParam> params = {}) = 0;

  // A write transaction (see WriteTransaction below): from BeginWrite to
  // Commit the statements of this connection are one atomic change, and no
  // other connection can write to the database in between, so what was read
  // at its start still holds when it commits. Opens the connection when it is
  // closed. Queries opened inside see at least what was committed before it
  // began; read before writing. Rollback undoes it; closing the connection
  // inside one rolls it back.
  virtual void BeginWrite() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // A query on this connection. The query stays valid across Close / Open
  // of the connection, also when its text changes.
  virtual std::unique_ptr<Query> CreateQuery(std::string sql, std::vector<ColumnDecl> columns) = 0;

  // For the operator's pre-flight check, never for the export: whether
  // `table` has an index (or a key) whose leading columns are `columns`, in
  // any order. Opens the connection when it is closed; changes nothing. A
  // layer that cannot tell, and a table that does not exist, give kUnknown.
  virtual IndexState FindIndex(std::string_view /*table*/,
                               std::span<const std::string_view> /*columns*/) {
    return IndexState::kUnknown;
  }

  // For the operator's pre-flight check, never for the export: how the
  // layer's driver behaves, in this order: driver_name, driver_version,
  // dbms_name, dbms_version, bitness, join_columns (the names a join's
  // clashing columns get), decimal_text and date_time_text (the first row's
  // values of `probe.value_sql` as the driver renders them), cursor_commit
  // and timeouts. Opens the connection when it is closed; changes nothing.
  // A fact the layer cannot learn says why in its text.
  virtual std::vector<DriverFact> DriverFacts(const DriverProbe& /*probe*/) { return {}; }

  // What the connection has done so far (ConnectionStats).
  virtual ConnectionStats stats() const = 0;
};

// A Connection that passes every call on to `target`: the base of a
// connection that changes a few calls (a test's injected fault) and forwards
// the rest.
class ForwardingConnection : public Connection {
 public:
  explicit ForwardingConnection(std::unique_ptr<Connection> target) : target_(std::move(target)) {}

  void Close() override { target_->Close(); }
  void SetConnectionText(std::string text) override { target_->SetConnectionText(std::move(text)); }
  void Open() override { target_->Open(); }
  bool IsOpen() const override { return target_->IsOpen(); }
  int64_t Execute(std::string_view sql, std::initializer_list<SqlParam> params) override {
    return target_->Execute(sql, params);
  }
  void BeginWrite() override { target_->BeginWrite(); }
  void Commit() override { target_->Commit(); }
  void Rollback() override { target_->Rollback(); }
  std::unique_ptr<Query> CreateQuery(std::string sql, std::vector<ColumnDecl> columns) override {
    return target_->CreateQuery(std::move(sql), std::move(columns));
  }
  IndexState FindIndex(std::string_view table, std::span<const std::string_view> columns) override {
    return target_->FindIndex(table, columns);
  }
  std::vector<DriverFact> DriverFacts(const DriverProbe& probe) override {
    return target_->DriverFacts(probe);
  }
  ConnectionStats stats() const override { return target_->stats(); }

 private:
  std::unique_ptr<Connection> target_;
};

// Settings of the system that every layer honours, given when it is created.
struct DatabaseOptions {
  // How long a statement waits for a database that another program (the point
  // of sale) holds locked before it fails.
  std::chrono::milliseconds lock_timeout{10'000};
  // A stop request ends such a wait within kStopPollInterval: the statement
  // fails as at the lock timeout. Null: only the timeout ends it.
  const StopFlag* stop = nullptr;
  // The ODBC driver the access layer uses (VORTA_ACCESS_DRIVER); empty: the
  // first Access driver installed.
  std::string access_driver;
};

// A write transaction on `connection` for the life of the object: Commit()
// makes it one; leaving the scope without it (a failure) rolls it back.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& connection) : connection_(connection) {
    connection_.BeginWrite();
  }
  ~WriteTransaction() {
    if (open_) {
      try {
        connection_.Rollback();
      } catch (...) {
        // The failure that brought us here is the one to report.
      }
    }
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  void Commit() {
    connection_.Commit();
    open_ = false;
  }

 private:
  Connection& connection_;
  bool open_ = true;
};

// One database layer (an engine and how it is reached): makes connections.
class Database {
 public:
  virtual ~Database() = default;
  // A closed connection for `connection_text`, the system's own connection
  // text ("Data Source=<path>;..." items, see db/connection_text.h).
  virtual std::unique_ptr<Connection> CreateConnection(std::string connection_text) = 0;
};

}  // namespace vorta
