// A SQLite connection and statement preparation for the benchmark tools (the
// store generator and the floor program), failing loudly with the file's path.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vorta::bench {

enum class OpenMode {
  kExisting,  // an existing file, shared with other programs (busy timeout)
  kCreate,    // a new file written alone: WAL, no syncs, checkpointed on close
};

class Db {
 public:
  explicit Db(const std::filesystem::path& path, OpenMode mode = OpenMode::kExisting)
      : path_(path.string()), mode_(mode) {
    const int flags = SQLITE_OPEN_READWRITE | (mode == OpenMode::kCreate ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      throw std::runtime_error(path_ + ": cannot open: " + sqlite3_errmsg(db_));
    }
    sqlite3_busy_timeout(db_, 5000);
    if (mode == OpenMode::kCreate) Exec("PRAGMA journal_mode=wal; PRAGMA synchronous=off;");
  }
  ~Db() {
    if (mode_ == OpenMode::kCreate) {
      sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = path_ + ": " + (error ? error : "?") + " in: " + sql;
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  // Prepares `sql`; the caller finalizes the statement.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(path_ + ": " + sqlite3_errmsg(db_) + " in: " + sql);
    }
    return stmt;
  }
  sqlite3* get() { return db_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  OpenMode mode_;
  sqlite3* db_ = nullptr;
};

}  // namespace vorta::bench
