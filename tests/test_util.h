// Fixtures for tests that work on real SQLite files and real folders.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite/sqlite_db.h"
#include "platform/clock.h"

namespace vorta::testing {

// A closed connection of the SQLite layer for `connection_text`.
std::unique_ptr<Connection> CreateConnection(std::string connection_text);

// A fresh folder under the system's temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // A path in the folder, with the platform's separator.
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Runs `sql` (any number of statements) on the SQLite file at `path`,
// creating the file when it does not exist. Fails the test on error.
void ExecSql(const std::string& path, std::string_view sql);

// The rows of `sql` on the file at `path`, each column as text ("NULL" for null).
std::vector<std::vector<std::string>> QueryRows(const std::string& path, std::string_view sql);

// A UTF-8 path as the standard library's path (on Windows the narrow form
// would be read in the ANSI code page).
std::filesystem::path PathOf(std::string_view utf8);

// The whole content of a file; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);

// The names in a folder, sorted.
std::vector<std::string> ListDir(const std::string& path);

// The message of the Error `action` throws; "no error" when it throws none.
std::string ErrorOf(const std::function<void()>& action);

// A value as a short text, so that a table of cases can name what it
// expects: "null", the integer, the float to 17 digits, the decimal as it is
// kept ("125000e-4" for 12.5000), "day " and the day count to 10 places, the
// text in single quotes.
std::string Describe(const Value& value);
// A date-time as Describe shows it.
std::string Day(DateTime day);

// A clock that stands still at `now` (07/03/2017 09:05 unless told), which a
// test may move: stamps and log prefixes a test can write out in full.
class PinnedClock : public Clock {
 public:
  PinnedClock() = default;
  explicit PinnedClock(DateTime at) : now(at) {}
  DateTime Now() override { return now; }
  DateTime now = MakeDateTime(2017, 3, 7, 9, 5, 0, 0);
};

}  // namespace vorta::testing
