#include "db/statement_count.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorta {
namespace {

class CountingQuery final : public Query {
 public:
  CountingQuery(std::unique_ptr<Query> query, std::shared_ptr<int64_t> count)
      : query_(std::move(query)), count_(std::move(count)) {}

  void Close() override { query_->Close(); }
  void SetParam(std::string_view name, int64_t value) override { query_->SetParam(name, value); }
  void SetParam(std::string_view name, std::string_view value) override {
    query_->SetParam(name, value);
  }
  void Open() override {
    if (query_->IsOpen()) return;
    ++*count_;
    query_->Open();
  }
  bool IsOpen() const override { return query_->IsOpen(); }
  bool AtEnd() const override { return query_->AtEnd(); }
  void Next() override { query_->Next(); }
  Value Get(int index) const override { return query_->Get(index); }

 private:
  std::unique_ptr<Query> query_;
  std::shared_ptr<int64_t> count_;
};

class CountingConnection final : public Connection {
 public:
  explicit CountingConnection(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)), count_(std::make_shared<int64_t>(0)) {}

  void Close() override { connection_->Close(); }
  void SetConnectionText(std::string text) override {
    connection_->SetConnectionText(std::move(text));
  }
  void Open() override { connection_->Open(); }
  bool IsOpen() const override { return connection_->IsOpen(); }
  int64_t Execute(std::string_view sql, std::initializer_list<SqlParam> params) override {
    ++*count_;
    return connection_->Execute(sql, params);
  }
  void BeginWrite() override { connection_->BeginWrite(); }
  void Commit() override { connection_->Commit(); }
  void Rollback() override { connection_->Rollback(); }
  std::unique_ptr<Query> CreateQuery(std::string sql, std::vector<ColumnDecl> columns) override {
    return std::make_unique<CountingQuery>(
        connection_->CreateQuery(std::move(sql), std::move(columns)), count_);
  }
  IndexState FindIndex(std::string_view table, std::span<const std::string_view> columns) override {
    return connection_->FindIndex(table, columns);
  }

  int64_t count() const { return *count_; }

 private:
  std::unique_ptr<Connection> connection_;
  // Shared with the queries, which may outlive the connection object.
  std::shared_ptr<int64_t> count_;
};

class CountingDatabase final : public Database {
 public:
  explicit CountingDatabase(std::unique_ptr<Database> database) : database_(std::move(database)) {}

  std::unique_ptr<Connection> CreateConnection(std::string connection_text) override {
    return std::make_unique<CountingConnection>(
        database_->CreateConnection(std::move(connection_text)));
  }

 private:
  std::unique_ptr<Database> database_;
};

}  // namespace

std::unique_ptr<Database> CountStatements(std::unique_ptr<Database> database) {
  return std::make_unique<CountingDatabase>(std::move(database));
}

int64_t StatementsRun(const Connection& connection) {
  const auto* counting = dynamic_cast<const CountingConnection*>(&connection);
  return counting != nullptr ? counting->count() : -1;
}

}  // namespace vorta
