// The operator's view (`vorta-xml status`): per company whether its database
// opens, its store code and switches, the queue counts per kind and every
// claim with its age; the outbox (how many files wait for the sync program,
// and since when) and the last file logged. It only reads: it never claims,
// deletes or logs.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/command_databases.h"
#include "app/monitoring.h"
#include "app/run_history.h"
#include "data/queue.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/system_settings.h"

namespace vorta {

struct QueueCounts {
  int64_t waiting = 0;  // Status "N"
  int64_t claimed = 0;  // a claimed Status: kClaimedPrefix + stamp
};

// The rows of one kind claimed with one stamp.
struct ClaimStatus {
  std::string kind;   // the kind's name, "sales" or "products" (data/export_kinds.h)
  std::string stamp;  // the Status after kClaimedPrefix
  int64_t rows = 0;
  std::optional<int64_t> age_seconds;  // from the stamp; none when it is no time
  bool journal = false;                // whether a run's journal describes the claim
};

struct CompanyStatus {
  std::string name;      // Empresa
  std::string database;  // BaseDeDatos as stored
  bool reachable = false;
  std::string error;  // why it does not open, or why its queue could not be read
  std::string store;
  Switches switches;
  PerKind<QueueCounts> queue;  // of the claimed kinds
  std::vector<ClaimStatus> claims;
  std::string journal_error;  // why its claim journals could not be read; the queue still shows
};

struct OutboxStatus {
  std::string path;
  bool exists = false;
  int64_t files = 0;  // .xml files waiting for the sync program
  std::optional<int64_t> oldest_age_seconds;
  std::optional<int64_t> oldest_modified_unix_ms;  // the oldest file's modification time
  int64_t temporary_files = 0;  // files being written, or left by a run that ended
};

struct StatusReport {
  std::string company_list_error;  // the company list could not be read
  std::vector<CompanyStatus> companies;
  OutboxStatus outbox;
  std::optional<std::string> last_file;       // name of the last file logged
  std::optional<std::string> last_file_line;  // its whole log line
  std::string data_center_error;
  std::vector<RunRecord> runs;  // the root's last runs, oldest first
  std::string history_error;    // the run history could not be read
  MonitoringFacts monitoring;   // now, the last run and success, the run in progress
};

// How many of the last runs status shows.
inline constexpr size_t kStatusRuns = 10;

StatusReport ReadStatus(const SystemSettings& settings, Clock& clock, FileSystem& fs);
// Only the run history and the run in progress: no database is opened.
StatusReport ReadRunStatus(const SystemSettings& settings, Clock& clock, FileSystem& fs);

void WriteStatusText(const StatusReport& report, std::ostream& out);
// The JSON document of docs/operator-json.md.
std::string StatusJson(const StatusReport& report);

// `vorta-xml status [--json]`: the report on `out`; returns 0 (status reports
// what it finds, unreachable databases included). With `plugin` (`status -w
// -c`, `--max-age`): the plugin's one line (JudgeAge), and its state as the
// exit status; a failure to read is UNKNOWN.
int StatusCommand(const SystemSettings& settings, Clock& clock, FileSystem& fs, bool json,
                  std::ostream& out, const std::optional<PluginThresholds>& plugin = std::nullopt);

}  // namespace vorta
