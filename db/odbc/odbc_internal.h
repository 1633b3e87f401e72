// What the ODBC layer's own files share: wide-text helpers, the driver
// manager's environment, one connection's state (its handle and what it
// learned of its driver), statement handles and parameter binding. For
// db/odbc/*.cc only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/db.h"
#include "db/odbc/odbc_api.h"
#include "db/odbc/odbc_db.h"
#include "db/odbc/odbc_rules.h"
#include "db/odbc/odbc_text.h"
#include "db/query_list.h"

namespace vorta::odbc {

static_assert(sizeof(SQLWCHAR) == 2, "the ODBC layer speaks UTF-16");

using WideString = std::basic_string<SQLWCHAR>;

WideString Wide(std::string_view utf8);
std::string Narrow(const SQLWCHAR* units, size_t count);
// The text up to the first terminator within `capacity` units.
std::string NarrowZ(const SQLWCHAR* units, size_t capacity);
inline SQLWCHAR* WidePtr(const WideString& text) { return const_cast<SQLWCHAR*>(text.c_str()); }

// The diagnostic records of a handle (the first few).
std::vector<DiagRecord> ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle);

// The driver manager's environment, shared by every connection of a database.
class Environment {
 public:
  Environment();
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  SQLHENV get() const { return env_; }
  // The names of the installed drivers, as the driver manager lists them.
  std::vector<std::string> Drivers() const;

 private:
  SQLHENV env_ = SQL_NULL_HENV;
};

// Cancels the statements being executed when a stop is requested: a driver
// that waits for a lock itself (PostgreSQL waits in the server, up to the
// query timeout) then returns at once, failing the statement. A thread of its
// own reads the stop flag every kStopPollInterval while a statement runs, and
// sleeps while none does.
class StopCanceller {
 public:
  // REQUIRES: `stop` outlives the object.
  explicit StopCanceller(const StopFlag& stop);
  ~StopCanceller();
  StopCanceller(const StopCanceller&) = delete;
  StopCanceller& operator=(const StopCanceller&) = delete;

  // For its life, a stop cancels `stmt`; the handle stays valid until then.
  class Running {
   public:
    Running(StopCanceller* canceller, SQLHSTMT stmt);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    // Ends the watch early, at once, and returns whether a stop cancelled the
    // statement. Whatever the driver then answered is no result: a driver may
    // close the cursor of a cancelled statement and let its execute succeed.
    bool Finish();

   private:
    StopCanceller* canceller_;
    SQLHSTMT stmt_;
    bool finished_ = false;
  };

 private:
  void Watch();

  const StopFlag& stop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::vector<SQLHSTMT> running_;
  std::vector<SQLHSTMT> cancelled_;  // cancelled, their Running not yet ended
  std::thread thread_;
};

struct OdbcEngine {
  std::shared_ptr<Environment> environment;
  OdbcSettings settings;
  std::unique_ptr<StopCanceller> canceller;    // with settings.stop only
  std::optional<std::string> access_template;  // found on the first open

  const std::string& Template();
};

// A statement handle freed with its owner.
struct Statement {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  Statement() = default;
  explicit Statement(SQLHSTMT h) : handle(h) {}
  ~Statement() { Reset(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Reset() {
    if (handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle);
    handle = SQL_NULL_HSTMT;
  }
};

// A query as its connection sees it: told when its statement goes away.
class QueryHandle {
 public:
  virtual ~QueryHandle() = default;
  // The connection closes: the statement goes first.
  virtual void Detach() = 0;
  // A commit is coming that closes the cursor: the rows still to come are
  // read into memory.
  virtual void Hold() = 0;
  // The driver closed the cursor at a commit (SQL_CB_CLOSE) or also dropped
  // the prepared statement (SQL_CB_DELETE).
  virtual void CursorLost(bool prepared_too) = 0;
};

// One connection's handle and what it learned of its driver, shared with its
// queries so that a query may outlive the Connection object that made it.
struct ConnectionState {
  std::shared_ptr<OdbcEngine> engine;
  SQLHDBC dbc = SQL_NULL_HDBC;
  std::string text;      // the system's connection text
  std::string path;      // its Data Source, for messages
  std::string password;  // to keep it out of messages
  std::string label;     // "path (driver X)" for messages
  uint64_t generation = 0;
  std::string quote;         // the driver's identifier quote; empty when it has none
  std::string dbms;          // SQL_DBMS_NAME
  bool folds_lower = false;  // the server keeps unquoted names in lower case
  bool speaks_top = false;
  bool get_data_any_column = false;
  // Whether a row of a fetched block can be read on its own
  // (ReadsRowsOfABlock), and whether any column of it, bound or not.
  bool reads_rows_of_block = false;
  bool reads_any_column_of_block = false;
  // SQL_CURSOR_COMMIT_BEHAVIOR: SQL_CB_PRESERVE, SQL_CB_CLOSE or SQL_CB_DELETE.
  SQLUSMALLINT cursor_commit = SQL_CB_PRESERVE;
  bool in_transaction = false;
  // Whether the driver took the statement timeout (the Access driver does not).
  std::optional<bool> query_timeout_taken;
  // What the login and connection timeouts came to, for the driver facts.
  std::string login_timeout;
  ConnectionStats stats;
  QueryList<QueryHandle> queries;

  ~ConnectionState() { Close(); }
  void Open();
  void Close();
  SQLHSTMT NewStatement();
  int64_t Execute(std::string_view sql, std::initializer_list<SqlParam> params);
  // Before a commit or rollback, or a statement that commits itself, on a
  // driver that closes cursors then: every query still on its rows holds
  // them. After it: the queries are told.
  void BeforeCommit();
  void AfterCommit();
  IndexState FindIndex(std::string_view table, std::span<const std::string_view> columns);
  std::vector<DriverFact> Facts(const DriverProbe& probe);
  // `facts` followed by the cursor-commit behaviour and the timeouts.
  std::vector<DriverFact> WithBehaviour(std::vector<DriverFact> facts) const;
  std::string Failure(SQLSMALLINT type, SQLHANDLE handle) const {
    return DiagnosticsText(ReadDiagnostics(type, handle), password);
  }
  std::string Quoted(std::string_view name) const;
  // Runs `attempt` (one execution on `stmt`) again while it fails with a
  // lock conflict, with growing waits, until the lock timeout has passed.
  // Returns the last result; on a failure `failure` holds its diagnostics,
  // said to be a lock held too long when it was one.
  SQLRETURN RetryingLocks(SQLHSTMT stmt, const std::function<SQLRETURN()>& attempt,
                          std::string* failure) const;
  void ProveDatabase();
  void RunProbe(Statement& stmt, std::string_view sql);

 private:
  void Connect(const std::string& connection_string, std::string_view driver);
  void LearnDriver();
  std::optional<std::pair<WideString, WideString>> CatalogTable(std::string_view table);
};

// A parameter's value, kept where the driver reads it at execution.
struct BoundParam {
  std::string name;
  std::optional<int64_t> integer;
  int32_t small = 0;  // the integer as the driver reads it
  WideString text;
  SQLLEN indicator = 0;
};

BoundParam& FindOrAdd(std::vector<BoundParam>& params, std::string_view name);

// Binds `values` to the markers of `names` in order. `values` must not move
// until the statement has run.
void BindParams(SQLHSTMT stmt, const std::vector<std::string>& names,
                std::vector<BoundParam>& values, const std::string& context,
                const ConnectionState& connection);

// The exporter writes a reserved word used as a name in brackets ("[Desc]");
// the driver gets it in its own quotes, folded as the server folds names.
std::string DriverQuotedNames(std::string_view sql, const ConnectionState& state);

// Sets a statement attribute that the layer relies on; throws naming `what`
// when the driver refuses it. Returns the value in force, which the driver
// may have substituted (01S02).
SQLULEN SetStatementAttr(const ConnectionState& connection, SQLHSTMT stmt, SQLINTEGER attribute,
                         SQLULEN value, std::string_view what);

std::unique_ptr<Query> CreateOdbcQuery(std::shared_ptr<ConnectionState> connection,
                                       std::string_view sql, std::vector<ColumnDecl> columns);

}  // namespace vorta::odbc
