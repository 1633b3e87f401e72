// What a monitoring agent asks of a store machine: when the root's last run
// and last successful run ended (as instants, with the UTC offset), whether a
// run holds the run lock now and since when, and the verdict of status as a
// monitoring plugin (`status -w MINUTES -c MINUTES`). The run writes who holds the lock into the
// state folder (data/state_folder.h) when it takes it and removes it at its
// end; a file left by a run that died is ignored, since its lock is free.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/run_history.h"
#include "base/value.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/system_settings.h"

namespace vorta {

// How long a run may take: the service's TimeoutStartSec and the scheduled
// task's ExecutionTimeLimit. A run holding the lock longer hangs.
inline constexpr int64_t kLongestRunSeconds = 3600;

// A local time and the UTC offset in force at it.
struct LocalInstant {
  DateTime local;
  int utc_offset_minutes = 0;
};

// The local clock's time now, with the offset in force.
LocalInstant NowInstant(Clock& clock);
// Seconds since 1970-01-01 00:00:00 UTC.
int64_t UnixSeconds(const LocalInstant& instant);
// Milliseconds since 1970-01-01 00:00:00 UTC.
int64_t UnixMilliseconds(const LocalInstant& instant);
// "2024-12-16T08:35:09+01:00" (ISO 8601, whole seconds).
std::string Iso8601(const LocalInstant& instant);
// "2024-12-16 08:35:09 +01:00": as status shows a time.
std::string DisplayTime(const LocalInstant& instant);

// The instant a recorded run started and ended. A line written before
// history lines carried an offset is read with the offset in force now.
LocalInstant RunStart(const RunRecord& run, int offset_now_minutes);
LocalInstant RunEnd(const RunRecord& run, int offset_now_minutes);

// The run that holds the root's run lock.
struct RunInProgress {
  int64_t pid = 0;
  LocalInstant start;
  int64_t age_seconds = 0;
  bool longer_than_a_run = false;  // held for more than kLongestRunSeconds
};

// Written by the run once it holds the lock: its process id and start.
// Throws Error naming the file.
void WriteRunInProgress(FileSystem& fs, const std::string& path, const LocalInstant& start);
// Removed by the run at its end; a failure is ignored (the next run writes
// the file again, and a free lock makes it stale).
void RemoveRunInProgress(FileSystem& fs, const std::string& path);
// The run holding the lock `lock_path`, as `running_path` describes it; none
// when no run says it runs or its lock is free. Throws Error when the file
// cannot be read or the lock cannot be tested.
std::optional<RunInProgress> ReadRunInProgress(FileSystem& fs, const std::string& lock_path,
                                               const std::string& running_path,
                                               const LocalInstant& now);

// The facts of the root that status, its JSON and the metrics give.
struct MonitoringFacts {
  LocalInstant now;
  std::optional<LocalInstant> last_run;            // when the last recorded run ended
  std::optional<int> last_exit_status;             // and how
  std::optional<LocalInstant> last_success;        // when the last run with exit status 0 ended
  std::vector<std::string> last_failed_companies;  // where the last run failed
  std::optional<RunInProgress> run_in_progress;
  std::string run_in_progress_error;  // why the run in progress could not be told
  std::string root_error;             // why the root is missing (RootFiles::unresolved)
};

// The facts of `runs` (the whole history, oldest first) and the run lock.
MonitoringFacts ReadMonitoringFacts(const SystemSettings& settings, Clock& clock, FileSystem& fs,
                                    const std::vector<RunRecord>& runs);

// `run`, a run that ended and is not in `facts` yet (the run that writes its
// metrics before its history line), made the last run.
void AddRun(const RunRecord& run, MonitoringFacts* facts);

// How far a recorded time may lie after now before it is called a time in
// the future: the history keeps whole seconds, the clock is read apart.
inline constexpr int64_t kClockSlackSeconds = 60;
// Whether `when` lies more than kClockSlackSeconds after `now`: recorded by
// a clock that ran ahead and was set back since. Such a time tells no age.
bool InTheFuture(const LocalInstant& when, const LocalInstant& now);

// A monitoring plugin's states; each is its exit status.
enum class PluginState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

struct PluginThresholds {
  std::optional<int> warning_minutes;
  std::optional<int> critical_minutes;
};

struct PluginVerdict {
  PluginState state = PluginState::kUnknown;
  // "VORTA-XML <STATE> - <text>", then " | " and the performance data when
  // the state was judged; without a line break.
  std::string line;
};
// Past a threshold the last success's age (or a run holding the lock that
// long) is a warning or critical; no success recorded is critical; what
// cannot be judged (`history_error`: the history could not be read; the run
// lock cannot be told; a success time in the future) is unknown.
PluginVerdict JudgeAge(const MonitoringFacts& facts, const PluginThresholds& thresholds,
                       const std::string& history_error);
// For a call that cannot be judged at all (wrong usage, settings that cannot
// be read): writes the plugin's UNKNOWN line with `why` on `out` and returns
// its exit status.
int ReportPluginUnknown(std::ostream& out, std::string_view why);

// "75 min": a span as status shows it.
std::string SpanText(int64_t seconds);

}  // namespace vorta
