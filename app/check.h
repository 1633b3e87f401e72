// The pre-flight check (`vorta-xml check`): everything the next export run
// needs, checked without changing anything. The format settings load; the
// company list, every company database and the data-center database open; the
// settings, the queries of the enabled exports (the exports' own statements
// and declared columns) and the log table open with their columns and kinds;
// the store codes make file names; the outbox takes a file; the log table
// takes a write (a statement that changes no row). A missing index on a
// column the export looks rows up by is a warning with the statement that
// adds it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/system_settings.h"

namespace vorta {

enum class CheckResult {
  kOk,
  kUnknown,  // the database layer cannot tell (an index, on some engines)
  kWarning,  // the run works, but slower or with a risk
  kError,    // the run would fail
};

struct CheckItem {
  std::string check;  // what kind of thing: "outbox", "query", "index", ... (stable names)
  std::optional<std::string> company;  // the company's BaseDeDatos; none for the system's own items
  std::string subject;                 // the thing checked: a path, a query, "table (columns)"
  CheckResult result = CheckResult::kOk;
  std::string message;
  std::string statement;  // for a missing index: the CREATE INDEX that adds it
};

struct CheckReport {
  std::vector<CheckItem> items;

  // True when no item is an error: the next run would work.
  bool RunWouldWork() const;
};

CheckReport RunCheck(const SystemSettings& settings, Clock& clock, FileSystem& fs);

// One line per item (and the statement of a missing index), then a summary.
void WriteCheckText(const CheckReport& report, std::ostream& out);
// The JSON document of docs/operator-json.md.
std::string CheckJson(const CheckReport& report);

// `vorta-xml check [--json]`: the report on `out`; returns the exit status,
// 0 when the next run would work (warnings allowed), 1 when it would fail.
int CheckCommand(const SystemSettings& settings, Clock& clock, FileSystem& fs, bool json,
                 std::ostream& out);

}  // namespace vorta
