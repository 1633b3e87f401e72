// The ODBC layer's connections, through the wide-character API only (the
// Access driver answers narrow calls in the ANSI code page). Every connection
// runs in autocommit mode outside a write transaction, so a write commits at
// once. A statement that meets a lock (the point of sale holds a record) is
// run again with growing waits until the lock timeout has passed: the Access
// driver answers a lock at once and takes no timeout, and every statement
// the exporter runs (a claim, a delete, a log line) is its own transaction
// or repeats nothing when run again.
#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/error.h"
#include "db/connection_text.h"
#include "db/odbc/odbc_internal.h"
#include "db/sql_text.h"

namespace vorta {
namespace odbc {

WideString Wide(std::string_view utf8) {
  const std::u16string units = ToUtf16(utf8);
  return WideString(units.begin(), units.end());
}

std::string Narrow(const SQLWCHAR* units, size_t count) {
  std::string text;
  text.reserve(count);
  AppendUtf8(units, count, &text);
  return text;
}

std::string NarrowZ(const SQLWCHAR* units, size_t capacity) {
  size_t count = 0;
  while (count < capacity && units[count] != 0) ++count;
  return Narrow(units, count);
}

std::vector<DiagRecord> ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> records;
  for (SQLSMALLINT record = 1; record <= 4; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        SQLGetDiagRecW(type, handle, record, state, &native, message, 1024, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    records.push_back(DiagRecord{NarrowZ(state, 6), native, NarrowZ(message, 1024)});
  }
  return records;
}

Environment::Environment() {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
    throw Error("ODBC: the driver manager cannot be loaded");
  }
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    const std::string reason = DiagnosticsText(ReadDiagnostics(SQL_HANDLE_ENV, env_), "");
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    throw Error("ODBC: the driver manager refuses ODBC 3: " + reason);
  }
}

Environment::~Environment() { SQLFreeHandle(SQL_HANDLE_ENV, env_); }

std::vector<std::string> Environment::Drivers() const {
  std::vector<std::string> names;
  SQLWCHAR name[512];
  SQLWCHAR attributes[2048];
  SQLSMALLINT name_length = 0, attributes_length = 0;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST; SQL_SUCCEEDED(SQLDriversW(
           env_, direction, name, 512, &name_length, attributes, 2048, &attributes_length));
       direction = SQL_FETCH_NEXT) {
    names.push_back(NarrowZ(name, 512));
  }
  return names;
}

const std::string& OdbcEngine::Template() {
  if (!settings.find_access_driver) return settings.connection_template;
  if (access_template) return *access_template;
  if (auto found = AccessTemplate(environment->Drivers(), settings.access_driver)) {
    access_template = std::move(*found);
    return *access_template;
  }
  std::string names;
  for (std::string_view driver : kAccessDrivers) {
    names += (names.empty() ? "\"" : ", \"") + std::string(driver) + "\"";
  }
  throw ConnectionError("no Access ODBC driver is installed for this " +
                        std::to_string(sizeof(void*) * 8) + "-bit program (looked for " + names +
                        "; VORTA_ACCESS_DRIVER names another)");
}

std::string ConnectionState::Quoted(std::string_view name) const {
  if (quote.empty()) return std::string(name);
  std::string quoted = quote;
  for (char c : name) {
    quoted += c;
    if (quote.size() == 1 && c == quote[0]) quoted += c;
  }
  return quoted + quote;
}

void ConnectionState::Open() {
  if (dbc != SQL_NULL_HDBC) return;
  std::optional<std::string> source;
  std::optional<std::string> secret;
  try {
    const std::vector<ConnectionItem> items = ParseConnectionText(text);
    source = FindConnectionItem(items, "Data Source");
    secret = FindConnectionItem(items, "Jet OLEDB:Database Password");
  } catch (const Error& error) {
    throw ConnectionError(error.what());
  }
  if (!source || source->empty()) throw ConnectionError("connection text: no Data Source");
  path = *source;
  password = secret.value_or("");
  const std::string& connection_template = engine->Template();
  // The Access driver reads braces in PWD literally.
  const PasswordForm form =
      engine->settings.find_access_driver ? PasswordForm::kBareOnly : PasswordForm::kQuoted;
  if (const auto problem = PasswordProblem(password, form)) {
    throw ConnectionError(path +
                          ": the database password cannot be given to the driver: " + *problem);
  }
  const std::string connection_string =
      OdbcConnectionString(connection_template, path, password, form);
  const std::string driver = FindOdbcItem(connection_string, "Driver")
                                 .value_or(FindOdbcItem(connection_string, "DSN").value_or("?"));
  Connect(connection_string, driver);
  try {
    LearnDriver();
    ProveDatabase();
  } catch (...) {
    Close();
    throw;
  }
  ++generation;
}

void ConnectionState::Connect(const std::string& connection_string, std::string_view driver) {
  label = path + " (ODBC driver " + std::string(driver) + ")";
  SQLHDBC handle = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, engine->environment->get(), &handle))) {
    throw ConnectionError(label + ": the driver manager refused a connection handle");
  }
  // Drivers that take no login timeout (the Access driver) refuse it: then
  // the login waits as long as the driver does.
  const auto timeout = reinterpret_cast<SQLPOINTER>(
      static_cast<SQLULEN>(std::max(engine->settings.timeout_seconds, 1)));
  const bool login = SQL_SUCCEEDED(SQLSetConnectAttr(handle, SQL_ATTR_LOGIN_TIMEOUT, timeout, 0));
  login_timeout = login ? "taken" : "refused (" + Failure(SQL_HANDLE_DBC, handle) + ")";
  WideString wide = Wide(connection_string);
  const SQLRETURN rc = SQLDriverConnectW(handle, nullptr, WidePtr(wide), SQL_NTS, nullptr, 0,
                                         nullptr, SQL_DRIVER_NOPROMPT);
  std::fill(wide.begin(), wide.end(), SQLWCHAR{0});
  if (!SQL_SUCCEEDED(rc)) {
    const std::string reason = Failure(SQL_HANDLE_DBC, handle);
    SQLFreeHandle(SQL_HANDLE_DBC, handle);
    throw ConnectionError(label + ": cannot connect: " + reason);
  }
  dbc = handle;
  in_transaction = false;
  // A connection timeout is a nicety (an unreachable server fails sooner).
  SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, timeout, 0);
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                                       reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0))) {
    const std::string reason = Failure(SQL_HANDLE_DBC, dbc);
    Close();
    throw ConnectionError(label + ": the driver refuses autocommit: " + reason);
  }
}

void ConnectionState::LearnDriver() {
  SQLWCHAR info[64] = {};
  SQLSMALLINT length = 0;
  quote.clear();
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_IDENTIFIER_QUOTE_CHAR, info, sizeof info, &length))) {
    quote = NarrowZ(info, 64);
    if (quote == " ") quote.clear();
  }
  SQLUSMALLINT identifier_case = 0;
  folds_lower = SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_IDENTIFIER_CASE, &identifier_case,
                                          sizeof identifier_case, nullptr)) &&
                identifier_case == SQL_IC_LOWER;
  std::fill(std::begin(info), std::end(info), SQLWCHAR{0});
  // Access and SQL Server run "select top N" themselves.
  dbms.clear();
  if (SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DBMS_NAME, info, sizeof info, &length))) {
    dbms = NarrowZ(info, 64);
  }
  speaks_top = EqualsNoCase(dbms, "ACCESS") || dbms.find("SQL Server") != std::string::npos;
  SQLUINTEGER extensions = 0;
  if (!SQL_SUCCEEDED(
          SQLGetInfoW(dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr))) {
    extensions = 0;
  }
  get_data_any_column = (extensions & SQL_GD_ANY_COLUMN) != 0;
  SQLUINTEGER forward_only = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &forward_only,
                                 sizeof forward_only, nullptr))) {
    forward_only = 0;
  }
  constexpr SQLUINTEGER kBlockAndBound = SQL_GD_BLOCK | SQL_GD_BOUND;
  reads_rows_of_block = ReadsRowsOfABlock((extensions & kBlockAndBound) == kBlockAndBound,
                                          (forward_only & SQL_CA1_POS_POSITION) != 0, dbms);
  reads_any_column_of_block = reads_rows_of_block && get_data_any_column;
  // A driver that does not say keeps nothing open across a commit, as the
  // Access driver (SQL_CB_CLOSE).
  SQLUSMALLINT behaviour = SQL_CB_CLOSE;
  if (!SQL_SUCCEEDED(
          SQLGetInfoW(dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr))) {
    behaviour = SQL_CB_CLOSE;
  }
  cursor_commit = behaviour;
  query_timeout_taken.reset();
}

void ConnectionState::Close() {
  if (dbc == SQL_NULL_HDBC) return;
  for (QueryHandle* query : queries) query->Detach();
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  dbc = SQL_NULL_HDBC;
  in_transaction = false;
}

SQLULEN SetStatementAttr(const ConnectionState& connection, SQLHSTMT stmt, SQLINTEGER attribute,
                         SQLULEN value, std::string_view what) {
  const SQLRETURN rc = SQLSetStmtAttr(stmt, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
  if (!SQL_SUCCEEDED(rc)) {
    throw Error(connection.label + ": the driver refuses " + std::string(what) + ": " +
                connection.Failure(SQL_HANDLE_STMT, stmt));
  }
  if (rc == SQL_SUCCESS_WITH_INFO) {
    // 01S02: the driver put a value of its own in place of ours.
    SQLULEN in_force = value;
    if (SQL_SUCCEEDED(SQLGetStmtAttr(stmt, attribute, &in_force, sizeof in_force, nullptr))) {
      return in_force;
    }
  }
  return value;
}

SQLHSTMT ConnectionState::NewStatement() {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
    throw Error(label + ": cannot make a statement: " + Failure(SQL_HANDLE_DBC, dbc));
  }
  Statement owner(stmt);
  // A driver that takes no statement timeout (the Access driver answers a
  // lock at once) is served by the lock retries alone.
  const auto timeout = static_cast<SQLULEN>(std::max(engine->settings.timeout_seconds, 1));
  const SQLRETURN rc =
      SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
  if (!query_timeout_taken) {
    SQLULEN in_force = 0;
    query_timeout_taken =
        SQL_SUCCEEDED(rc) &&
        SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &in_force, 0, nullptr)) &&
        in_force == timeout;
  }
  SetStatementAttr(*this, stmt, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY,
                   "a forward-only cursor");
  SetStatementAttr(*this, stmt, SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY,
                   "read-only concurrency");
  owner.handle = SQL_NULL_HSTMT;
  return stmt;
}

StopCanceller::StopCanceller(const StopFlag& stop) : stop_(stop), thread_([this] { Watch(); }) {}

StopCanceller::~StopCanceller() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

// Asleep while no statement runs; while one does, the stop flag is read
// every kStopPollInterval. The handle is cancelled, if at all, under the
// mutex: it is not freed meanwhile.
void StopCanceller::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done_) {
    if (running_.empty()) {
      wake_.wait(lock, [this] { return done_ || !running_.empty(); });
      continue;
    }
    wake_.wait_for(lock, kStopPollInterval);
    if (done_ || !stop_.Raised()) continue;
    for (SQLHSTMT stmt : running_) {
      SQLCancel(stmt);
      cancelled_.push_back(stmt);
    }
    running_.clear();  // each once
  }
}

StopCanceller::Running::Running(StopCanceller* canceller, SQLHSTMT stmt)
    : canceller_(canceller), stmt_(stmt) {
  if (canceller_ == nullptr) return;
  bool first = false;
  {
    const std::lock_guard<std::mutex> lock(canceller_->mutex_);
    first = canceller_->running_.empty();
    canceller_->running_.push_back(stmt_);
  }
  // The watcher sleeps until a statement runs.
  if (first) canceller_->wake_.notify_one();
}

StopCanceller::Running::~Running() { Finish(); }

bool StopCanceller::Running::Finish() {
  if (canceller_ == nullptr || finished_) return false;
  finished_ = true;
  const std::lock_guard<std::mutex> lock(canceller_->mutex_);
  std::erase(canceller_->running_, stmt_);
  return std::erase(canceller_->cancelled_, stmt_) > 0;
}

SQLRETURN ConnectionState::RetryingLocks(SQLHSTMT stmt, const std::function<SQLRETURN()>& attempt,
                                         std::string* failure) const {
  const auto deadline = std::chrono::steady_clock::now() + engine->settings.lock_timeout;
  for (int tries = 0;; ++tries) {
    SQLRETURN rc = SQL_ERROR;
    bool cancelled = false;
    {
      StopCanceller::Running running(engine->canceller.get(), stmt);
      rc = attempt();
      cancelled = running.Finish();
    }
    if (cancelled) {
      // A stop cancelled it: an error, whatever the driver answered.
      SQLFreeStmt(stmt, SQL_CLOSE);
      *failure = "cancelled, as a stop was requested";
      return SQL_ERROR;
    }
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA || rc == SQL_NEED_DATA) return rc;
    const std::vector<DiagRecord> records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
    const bool locked = IsLockConflict(dbms, records);
    const auto wait = std::chrono::milliseconds(LockBackoffMs(tries));
    const bool stopped =
        locked && engine->settings.stop != nullptr && engine->settings.stop->Raised();
    if (!locked || stopped || std::chrono::steady_clock::now() + wait > deadline) {
      *failure = DiagnosticsText(records, password);
      if (stopped) {
        *failure = "locked by another program, and a stop was requested while waiting (" +
                   std::to_string(tries + 1) + " tries): " + *failure;
      } else if (locked) {
        *failure = "locked by another program for longer than the lock timeout (" +
                   std::to_string(engine->settings.lock_timeout.count() / 1000) + " s, " +
                   std::to_string(tries + 1) + " tries): " + *failure;
      }
      return rc;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    // A stop during the sleep: one more attempt, then the failure above.
    SleepUnlessStopped(engine->settings.stop, wait);
  }
}

void ConnectionState::BeforeCommit() {
  if (cursor_commit == SQL_CB_PRESERVE) return;
  for (QueryHandle* query : queries) query->Hold();
}

void ConnectionState::AfterCommit() {
  if (cursor_commit == SQL_CB_PRESERVE) return;
  for (QueryHandle* query : queries) query->CursorLost(cursor_commit == SQL_CB_DELETE);
}

// The exporter writes a reserved word used as a name in brackets ("[Desc]");
// the driver gets it in its own quotes, folded as the server folds names.
std::string DriverQuotedNames(std::string_view sql, const ConnectionState& state) {
  std::string out;
  bool in_text = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'') in_text = !in_text;
    const size_t close = c == '[' && !in_text ? sql.find(']', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out += c;
      continue;
    }
    std::string name(sql.substr(i + 1, close - i - 1));
    if (state.folds_lower) {
      for (char& n : name) n = static_cast<char>(std::tolower(static_cast<unsigned char>(n)));
    }
    out += state.Quoted(name);
    i = close;
  }
  return out;
}

int64_t ConnectionState::Execute(std::string_view sql, std::initializer_list<SqlParam> params) {
  if (dbc == SQL_NULL_HDBC) Open();
  const PositionalSql positional = ToPositionalMarkers(DriverQuotedNames(sql, *this));
  if (positional.several_statements) {
    throw Error(path + ": more than one SQL statement in one command");
  }
  std::vector<BoundParam> values;
  for (const SqlParam& param : params) {
    BoundParam& value = FindOrAdd(values, param.name);
    if (const auto* integer = std::get_if<int64_t>(&param.value)) {
      value.integer = *integer;
    } else {
      value.text = Wide(std::get<std::string>(param.value));
    }
  }
  Statement stmt(NewStatement());
  BindParams(stmt.handle, positional.params, values, path, *this);
  const WideString wide = Wide(positional.sql);
  if (!in_transaction) BeforeCommit();
  std::string failure;
  const SQLRETURN rc = RetryingLocks(
      stmt.handle, [&] { return SQLExecDirectW(stmt.handle, WidePtr(wide), SQL_NTS); }, &failure);
  // A statement outside a write transaction committed itself.
  if (!in_transaction) AfterCommit();
  if (rc == SQL_NO_DATA) return 0;  // a searched update or delete that met no row
  if (!SQL_SUCCEEDED(rc)) throw Error(path + ": " + failure);
  SQLLEN rows = 0;
  if (!SQL_SUCCEEDED(SQLRowCount(stmt.handle, &rows)) || rows < 0) rows = 0;
  return rows;
}

namespace {

// The key of the PostgreSQL advisory lock a write transaction holds.
constexpr int64_t kWriteLockKey = 0x566f727461;

class OdbcConnection final : public Connection {
 public:
  OdbcConnection(std::shared_ptr<OdbcEngine> engine, std::string text)
      : state_(std::make_shared<ConnectionState>()) {
    state_->engine = std::move(engine);
    state_->text = std::move(text);
  }
  ~OdbcConnection() override { state_->Close(); }

  void Close() override { state_->Close(); }
  void SetConnectionText(std::string text) override {
    if (IsOpen()) throw Error("connection text changed while the connection is open");
    state_->text = std::move(text);
  }
  void Open() override { state_->Open(); }
  bool IsOpen() const override { return state_->dbc != SQL_NULL_HDBC; }
  int64_t Execute(std::string_view sql, std::initializer_list<SqlParam> params) override {
    ++state_->stats.statements;
    return state_->Execute(sql, params);
  }
  void BeginWrite() override {
    if (state_->dbc == SQL_NULL_HDBC) state_->Open();
    SetAutocommit(SQL_AUTOCOMMIT_OFF);
    state_->in_transaction = true;
    if (!EqualsNoCase(state_->dbms, "PostgreSQL")) return;
    // The server locks rows, not the database: a lock of the transaction
    // makes this program's write transactions on one database one at a
    // time, so that what one reads at its start (a claim's free stamp) still
    // holds when it commits.
    try {
      state_->Execute("select pg_advisory_xact_lock(" + std::to_string(kWriteLockKey) + ")", {});
    } catch (...) {
      Rollback();
      throw;
    }
  }
  void Commit() override { EndTransaction(SQL_COMMIT); }
  void Rollback() override {
    if (state_->dbc != SQL_NULL_HDBC) EndTransaction(SQL_ROLLBACK);
  }
  std::unique_ptr<Query> CreateQuery(std::string sql, std::vector<ColumnDecl> columns) override {
    return CreateOdbcQuery(state_, sql, std::move(columns));
  }
  IndexState FindIndex(std::string_view table, std::span<const std::string_view> columns) override {
    return state_->FindIndex(table, columns);
  }
  std::vector<DriverFact> DriverFacts(const DriverProbe& probe) override {
    return state_->Facts(probe);
  }
  ConnectionStats stats() const override { return state_->stats; }

 private:
  void SetAutocommit(SQLULEN mode) {
    const SQLRETURN rc =
        SQLSetConnectAttr(state_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), 0);
    if (!SQL_SUCCEEDED(rc)) {
      throw Error(state_->path + ": " + state_->Failure(SQL_HANDLE_DBC, state_->dbc));
    }
  }
  // Ends the transaction and goes back to one transaction per statement.
  void EndTransaction(SQLSMALLINT completion) {
    state_->BeforeCommit();
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, state_->dbc, completion);
    const std::string failure =
        SQL_SUCCEEDED(rc) ? "" : state_->Failure(SQL_HANDLE_DBC, state_->dbc);
    state_->in_transaction = false;
    state_->AfterCommit();
    SetAutocommit(SQL_AUTOCOMMIT_ON);
    if (!failure.empty()) throw Error(state_->path + ": " + failure);
  }

  std::shared_ptr<ConnectionState> state_;
};

class OdbcDatabase final : public Database {
 public:
  explicit OdbcDatabase(OdbcSettings settings) : engine_(std::make_shared<OdbcEngine>()) {
    engine_->environment = std::make_shared<Environment>();
    engine_->settings = std::move(settings);
    if (engine_->settings.stop != nullptr) {
      engine_->canceller = std::make_unique<StopCanceller>(*engine_->settings.stop);
    }
  }
  std::unique_ptr<Connection> CreateConnection(std::string connection_text) override {
    return std::make_unique<OdbcConnection>(engine_, std::move(connection_text));
  }

 private:
  std::shared_ptr<OdbcEngine> engine_;
};

}  // namespace
}  // namespace odbc

std::unique_ptr<Database> CreateOdbcDatabase(OdbcSettings settings) {
  return std::make_unique<odbc::OdbcDatabase>(std::move(settings));
}

}  // namespace vorta
