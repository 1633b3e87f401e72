/*
 * Gives tests throwaway folders, direct access to SQLite files, and text forms of values and
 * errors to compare against. ExecSql and QueryRows go straight to the sqlite3 library, not through
 * the Connection layer, and each opens and closes a handle of its own within the call. SQL and
 * file-reading failures are recorded with ADD_FAILURE, which lets the test run on, so an empty
 * result can follow a reported failure.
 */
#include "tests/test_util.h"

#include "db/sqlite/sqlite_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "tests/test_platform.h"

namespace vorta::testing {

std::unique_ptr<Connection> CreateConnection(std::string connection_text) {
  return CreateSqliteDatabase()->CreateConnection(std::move(connection_text));
}

TempDir::TempDir() : path_(MakeTempFolder()) {}

std::string TempDir::operator/(std::string_view name) const {
  std::string path = path_ + kSeparator;
  // Tests write "a/b.db" everywhere; where the separator is a backslash, each slash in the name
  // becomes one.
  for (const char c : name) path += c == '/' ? kSeparator : c;
  return path;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write access that a test may have taken away, then remove.
  for (auto& entry : std::filesystem::recursive_directory_iterator(PathOf(path_), ec)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // The walk above yields only what lies inside the folder, so the folder itself is restored here;
  // without write access to it its entries could not be removed.
  std::filesystem::permissions(PathOf(path_), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(PathOf(path_), ec);
}

namespace {

sqlite3* OpenOrFail(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
  }
  // A lock held by another connection is waited for up to five seconds before SQLite reports the
  // file as busy.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

}  // namespace

void ExecSql(const std::string& path, std::string_view sql) {
  sqlite3* db = OpenOrFail(path);
  char* error = nullptr;
  if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << path << ": " << (error ? error : "?") << "\nin: " << sql;
    // The message was allocated by sqlite3_exec and must go back through SQLite's own free.
    sqlite3_free(error);
  }
  sqlite3_close(db);
}

std::vector<std::vector<std::string>> QueryRows(const std::string& path, std::string_view sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = OpenOrFail(path);
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled; text after it is ignored, unlike in ExecSql.
  if (sqlite3_prepare_v2(db, std::string(sql).c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << path << ": " << sqlite3_errmsg(db) << "\nin: " << sql;
    sqlite3_close(db);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // SQLite converts numbers to text here, so an integer 42 reads "42". The pointer is null for
      // an SQL NULL and lasts only until the next step, hence the copy into row.
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  // The statement goes before the handle, because sqlite3_close refuses to close a connection with
  // unfinalized statements.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::filesystem::path PathOf(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(PathOf(path))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Directory iteration has no set order; sorting lets a test compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

std::string Describe(const Value& v) {
  if (v.null) return "null";
  char buffer[64];
  switch (v.kind) {
    case ColumnKind::kInteger:
    case ColumnKind::kAutoIncrement:
    case ColumnKind::kBoolean:
      return std::to_string(v.integer);
    case ColumnKind::kFloat:
      // Seventeen significant digits tell any two doubles apart: 0.1 shows as 0.10000000000000001.
      std::snprintf(buffer, sizeof buffer, "%.17g", v.real);
      return buffer;
    case ColumnKind::kDecimal:
      // The sign is kept apart from the magnitude: negative, 125 and scale 1 give "-125e-1", which
      // is -12.5.
      return (v.decimal.negative ? "-" : "") + std::to_string(v.decimal.magnitude) + "e-" +
             std::to_string(v.decimal.scale);
    case ColumnKind::kDateTime:
      return Day(v.date_time);
    case ColumnKind::kText:
    case ColumnKind::kLongText:
      return "'" + std::string(v.text) + "'";
  }
  return "?";
}

std::string Day(DateTime day) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "day %.10f", day.days);
  return buffer;
}

}  // namespace vorta::testing
