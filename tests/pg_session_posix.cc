// The loader's sessions over libpq; rows go in through COPY.
#include <libpq-fe.h>

#include <stdexcept>

#include "tests/pg_session.h"

namespace vorta::testing {
namespace {

// Implements the loader's session on a libpq connection, with bulk rows sent as COPY text. Connect
// opens the connection and hands it to LibpqSession, which closes it when destroyed; statements go
// through Run, which turns unexpected results into exceptions. AppendRows puts the same connection
// into copy mode until the sink's Finish ends it, so no other statement may run in between.
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultClearer>;

// Appends `text` as a field of COPY's text format.
void AppendCopyText(std::string_view text, std::string* out) {
  // Each input character is escaped once, so added backslashes are not escaped again. A value that
  // is literally \N goes out as \\N and cannot be mistaken for a null.
  for (char c : text) {
    switch (c) {
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        out->push_back(c);
    }
  }
}

class CopySink : public PgRowSink {
 public:
  CopySink(PGconn* conn, std::string table) : conn_(conn), table_(std::move(table)) {
    const std::string copy = "copy " + table_ + " from stdin";
    PgResult started(PQexec(conn_, copy.c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN) {
      throw std::runtime_error(std::string(PQerrorMessage(conn_)) + " in: " + copy);
    }
  }

  void Add(const std::vector<std::optional<std::string>>& fields) override {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) chunk_ += '\t';
      if (fields[i]) {
        AppendCopyText(*fields[i], &chunk_);
      } else {
        // The null marker bypasses AppendCopyText, which would double its backslash. A row of "1"
        // and a null is sent as 1, tab, \N, newline.
        chunk_ += "\\N";
      }
    }
    chunk_ += '\n';
    // Rows are gathered to about 1 MiB per send, which saves calls and keeps the size well within
    // the int that libpq takes.
    if (chunk_.size() > (1 << 20)) Send();
  }

  void Finish() override {
    if (!chunk_.empty()) Send();
    PQputCopyEnd(conn_, nullptr);
    PgResult result(PQgetResult(conn_));
    // The status is kept before the remaining results are drained. libpq accepts the next command
    // only once PQgetResult has returned null, so draining must also happen when the copy failed.
    const bool copied = PQresultStatus(result.get()) == PGRES_COMMAND_OK;
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    if (!copied) throw std::runtime_error("copying " + table_ + ": " + PQerrorMessage(conn_));
  }

 private:
  void Send() {
    // A failed send shows in Finish's result.
    PQputCopyData(conn_, chunk_.data(), static_cast<int>(chunk_.size()));
    chunk_.clear();
  }

  // Borrowed from the session, which must outlive the sink.
  PGconn* conn_;
  std::string table_;
  std::string chunk_;
};

class LibpqSession : public PgSession {
 public:
  explicit LibpqSession(PGconn* conn) : conn_(conn) {}
  ~LibpqSession() override { PQfinish(conn_); }

  void Exec(const std::string& sql) override { Run(sql, PGRES_COMMAND_OK); }

  std::vector<std::vector<std::string>> Rows(const std::string& sql) override {
    const PgResult result = Run(sql, PGRES_TUPLES_OK);
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      auto& row = rows.emplace_back();
      for (int c = 0; c < PQnfields(result.get()); ++c) {
        row.push_back(PQgetisnull(result.get(), r, c) ? "NULL" : PQgetvalue(result.get(), r, c));
      }
    }
    return rows;
  }

  void Begin() override { Exec("begin"); }
  void Commit() override { Exec("commit"); }

  std::unique_ptr<PgRowSink> AppendRows(const std::string& table_and_columns) override {
    return std::make_unique<CopySink>(conn_, table_and_columns);
  }

 private:
  // Runs `sql`; a result of neither `expected` nor rows is an error.
  PgResult Run(const std::string& sql, ExecStatusType expected) {
    PgResult result(PQexec(conn_, sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    // Rows are accepted even when a plain command was expected, so Exec can run a select and drop
    // its result.
    if (status != expected && status != PGRES_TUPLES_OK) {
      throw std::runtime_error(std::string(PQerrorMessage(conn_)) + " in: " + sql.substr(0, 200));
    }
    return result;
  }

  PGconn* conn_;
};

}  // namespace

std::unique_ptr<PgSession> PgSession::Connect(const PgServer& server, std::string_view database) {
  const std::string db(database);
  const char* keys[] = {"host", "port", "user", "dbname", "client_encoding", nullptr};
  const char* values[] = {
      server.host.c_str(), server.port.c_str(), server.user.c_str(), db.c_str(), "UTF8", nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message belongs to the connection and must be copied before PQfinish frees it. A failed
    // connection needs PQfinish too.
    const std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("PostgreSQL database " + db + ": " + message);
  }
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);  // "does not exist, skipping"
  return std::make_unique<LibpqSession>(conn);
}

}  // namespace vorta::testing
