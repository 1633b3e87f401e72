#include "app/monitoring.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "base/date_time.h"
#include "base/date_time_format.h"
#include "base/error.h"
#include "data/state_folder.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace vorta {
namespace {

int64_t CurrentProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return ::getpid();
#endif
}

std::string OffsetText(int minutes) {
  const int magnitude = std::abs(minutes);
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return text;
}

std::string LocalText(DateTime local, char separator) {
  const DateTimeParts parts = SplitDateTime(local);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", parts.year, parts.month,
                parts.day, separator, parts.hour, parts.minute, parts.second);
  return text;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number* number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "yyyy-mm-dd hh:mm:ss" and an optional "+hh:mm" / "-hh:mm" after it.
std::optional<LocalInstant> ParseInstant(std::string_view text, int default_offset) {
  if (text.size() != 19 && text.size() != 25) return std::nullopt;
  int fields[6];
  const size_t at[6] = {0, 5, 8, 11, 14, 17};
  const size_t length[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    if (!ParseNumber(text.substr(at[i], length[i]), &fields[i])) return std::nullopt;
  }
  if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31) return std::nullopt;
  LocalInstant instant;
  instant.local = MakeDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
  instant.utc_offset_minutes = default_offset;
  if (text.size() == 25) {
    int hours = 0, minutes = 0;
    if ((text[19] != '+' && text[19] != '-') || text[22] != ':' ||
        !ParseNumber(text.substr(20, 2), &hours) || !ParseNumber(text.substr(23, 2), &minutes)) {
      return std::nullopt;
    }
    instant.utc_offset_minutes = (text[19] == '-' ? -1 : 1) * (hours * 60 + minutes);
  }
  return instant;
}

LocalInstant Plus(LocalInstant instant, int64_t milliseconds) {
  instant.local = FromMilliseconds(ToMilliseconds(instant.local) + milliseconds);
  return instant;
}

}  // namespace

LocalInstant NowInstant(Clock& clock) { return {clock.Now(), CurrentUtcOffsetMinutes()}; }

int64_t UnixSeconds(const LocalInstant& instant) {
  const int64_t local_ms = ToMilliseconds(instant.local) + kEpochFrom1970 * kMillisecondsPerDay;
  return local_ms / 1000 - int64_t{instant.utc_offset_minutes} * 60;
}

int64_t UnixMilliseconds(const LocalInstant& instant) {
  const int64_t local_ms = ToMilliseconds(instant.local) + kEpochFrom1970 * kMillisecondsPerDay;
  return local_ms - int64_t{instant.utc_offset_minutes} * 60000;
}

std::string Iso8601(const LocalInstant& instant) {
  return LocalText(instant.local, 'T') + OffsetText(instant.utc_offset_minutes);
}

std::string DisplayTime(const LocalInstant& instant) {
  return LocalText(instant.local, ' ') + ' ' + OffsetText(instant.utc_offset_minutes);
}

LocalInstant RunStart(const RunRecord& run, int offset_now_minutes) {
  // The history accepts only lines whose start parses (run_history.cc).
  return ParseInstant(run.start, offset_now_minutes).value_or(LocalInstant{{}, offset_now_minutes});
}

LocalInstant RunEnd(const RunRecord& run, int offset_now_minutes) {
  return Plus(RunStart(run, offset_now_minutes), run.duration_ms);
}

void WriteRunInProgress(FileSystem& fs, const std::string& path, const LocalInstant& start) {
  fs.ReplaceFile(path, std::to_string(CurrentProcessId()) + '\t' + LocalText(start.local, ' ') +
                           OffsetText(start.utc_offset_minutes) + '\n');
}

void RemoveRunInProgress(FileSystem& fs, const std::string& path) {
  try {
    if (fs.Exists(path)) fs.Remove(path);
  } catch (const Error&) {
    // A stale file is told apart by its free lock.
  }
}

// The running file holds one short line: its process id and start.
constexpr uint64_t kMaxRunningFileBytes = 4096;

std::optional<RunInProgress> ReadRunInProgress(FileSystem& fs, const std::string& lock_path,
                                               const std::string& running_path,
                                               const LocalInstant& now) {
  if (!fs.Exists(running_path) || !FileLockHeld(lock_path)) return std::nullopt;
  std::string text;
  try {
    text = fs.ReadFile(running_path, kMaxRunningFileBytes);
  } catch (const Error&) {
    if (!fs.Exists(running_path)) return std::nullopt;  // the run ended meanwhile
    throw;
  }
  if (text.ends_with('\n')) text.pop_back();
  const size_t tab = text.find('\t');
  RunInProgress run;
  std::optional<LocalInstant> start;
  if (tab != std::string::npos) start = ParseInstant(std::string_view(text).substr(tab + 1), 0);
  if (!start || !ParseNumber(std::string_view(text).substr(0, tab), &run.pid)) {
    // Written by a run this moment, or damaged: the lock is held all the same.
    throw Error(running_path + ": not a process id and start time");
  }
  run.start = *start;
  run.age_seconds = std::max<int64_t>(0, UnixSeconds(now) - UnixSeconds(run.start));
  run.longer_than_a_run = run.age_seconds > kLongestRunSeconds;
  return run;
}

MonitoringFacts ReadMonitoringFacts(const SystemSettings& settings, Clock& clock, FileSystem& fs,
                                    const std::vector<RunRecord>& runs) {
  MonitoringFacts facts;
  facts.now = NowInstant(clock);
  if (!runs.empty()) AddRun(runs.back(), &facts);
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (run->exit_status != 0) continue;
    facts.last_success = RunEnd(*run, facts.now.utc_offset_minutes);
    break;
  }
  try {
    const RootFiles root = RootFilesOf(fs, settings.state_dir, settings.root);
    facts.root_error = root.unresolved;
    facts.run_in_progress = ReadRunInProgress(fs, root.run_lock, root.running, facts.now);
    // After an upgrade, a run of the earlier version under the earlier names.
    if (!facts.run_in_progress && !root.legacy_run_lock.empty()) {
      facts.run_in_progress =
          ReadRunInProgress(fs, root.legacy_run_lock, root.legacy_running, facts.now);
    }
  } catch (const Error& e) {
    facts.run_in_progress_error = e.what();
  }
  return facts;
}

std::string SpanText(int64_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 2 * 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " d";
}

void AddRun(const RunRecord& run, MonitoringFacts* facts) {
  facts->last_run = RunEnd(run, facts->now.utc_offset_minutes);
  facts->last_exit_status = run.exit_status;
  facts->last_failed_companies = run.failed_companies;
  if (run.exit_status == 0) facts->last_success = facts->last_run;
}

bool InTheFuture(const LocalInstant& when, const LocalInstant& now) {
  return UnixSeconds(when) - UnixSeconds(now) > kClockSlackSeconds;
}

namespace {

constexpr std::string_view kPluginStates[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// The plugin's text holds no line break, and no "|", which starts the
// performance data.
std::string PluginText(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c == '|') {
      clean += '/';
    } else {
      clean += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return clean;
}

std::string PluginLine(PluginState state, std::string_view text) {
  return "VORTA-XML " + std::string(kPluginStates[static_cast<int>(state)]) + " - " +
         PluginText(text);
}

// The state of an age past the thresholds, and the threshold it passed.
PluginState AgeState(int64_t age_seconds, const PluginThresholds& thresholds, int* minutes) {
  if (thresholds.critical_minutes && age_seconds > int64_t{*thresholds.critical_minutes} * 60) {
    *minutes = *thresholds.critical_minutes;
    return PluginState::kCritical;
  }
  if (thresholds.warning_minutes && age_seconds > int64_t{*thresholds.warning_minutes} * 60) {
    *minutes = *thresholds.warning_minutes;
    return PluginState::kWarning;
  }
  return PluginState::kOk;
}

std::string ThresholdSeconds(const std::optional<int>& minutes) {
  return minutes ? std::to_string(int64_t{*minutes} * 60) : std::string();
}

// "age=300s;600;900;0 companies_failed=0": the age of the last success (U
// when none is recorded) with the thresholds in seconds.
std::string PerformanceData(const MonitoringFacts& facts, const PluginThresholds& thresholds,
                            std::optional<int64_t> age_seconds) {
  return "age=" + (age_seconds ? std::to_string(*age_seconds) + "s" : std::string("U")) + ";" +
         ThresholdSeconds(thresholds.warning_minutes) + ";" +
         ThresholdSeconds(thresholds.critical_minutes) +
         ";0 companies_failed=" + std::to_string(facts.last_failed_companies.size());
}

// "; the last run ended ... with exit status 1 in company "b.mdb"", when
// the last run failed.
std::string LastRunFailure(const MonitoringFacts& facts) {
  if (!facts.last_exit_status || *facts.last_exit_status == 0) return {};
  std::string text = "; the last run ended " + DisplayTime(*facts.last_run) + " with exit status " +
                     std::to_string(*facts.last_exit_status);
  for (size_t i = 0; i < facts.last_failed_companies.size(); ++i) {
    text += (i == 0 ? " in company \"" : ", \"") + facts.last_failed_companies[i] + "\"";
  }
  return text;
}

// Why the facts cannot be judged; empty when they can.
std::string Unjudgeable(const MonitoringFacts& facts, const std::string& history_error) {
  if (!history_error.empty()) return "the run history cannot be read: " + history_error;
  if (!facts.run_in_progress_error.empty()) {
    return "cannot tell whether a run is in progress: " + facts.run_in_progress_error;
  }
  if (facts.last_success && InTheFuture(*facts.last_success, facts.now)) {
    return "the last successful run is recorded as ended " + DisplayTime(*facts.last_success) +
           ", after now (" + DisplayTime(facts.now) +
           "): the clock was set back since, so its age is not known";
  }
  return {};
}

}  // namespace

PluginVerdict JudgeAge(const MonitoringFacts& facts, const PluginThresholds& thresholds,
                       const std::string& history_error) {
  PluginVerdict verdict;
  if (const std::string why = Unjudgeable(facts, history_error); !why.empty()) {
    verdict.line = PluginLine(PluginState::kUnknown, why);
    return verdict;
  }
  std::optional<int64_t> age;
  if (facts.last_success) {
    age = std::max<int64_t>(0, UnixSeconds(facts.now) - UnixSeconds(*facts.last_success));
  }
  int minutes = 0;
  std::string text;
  const PluginState held = facts.run_in_progress
                               ? AgeState(facts.run_in_progress->age_seconds, thresholds, &minutes)
                               : PluginState::kOk;
  if (held != PluginState::kOk) {
    const RunInProgress& run = *facts.run_in_progress;
    verdict.state = held;
    text = "the run of process " + std::to_string(run.pid) + " has held the run lock since " +
           DisplayTime(run.start) + " (" + SpanText(run.age_seconds) + "), longer than " +
           std::to_string(minutes) + " min";
  } else if (!age) {
    verdict.state = PluginState::kCritical;
    text = "no successful run is recorded";
  } else {
    verdict.state = AgeState(*age, thresholds, &minutes);
    text = "the last successful run ended " + DisplayTime(*facts.last_success) + " (" +
           SpanText(*age) + " ago)";
    if (verdict.state != PluginState::kOk)
      text += ", more than " + std::to_string(minutes) + " min";
  }
  text += LastRunFailure(facts);
  // A missing root is why every run fails: said whatever the age.
  if (!facts.root_error.empty()) text += "; " + facts.root_error;
  verdict.line = PluginLine(verdict.state, text) + " | " + PerformanceData(facts, thresholds, age);
  return verdict;
}

int ReportPluginUnknown(std::ostream& out, std::string_view why) {
  out << PluginLine(PluginState::kUnknown, why) << "\n";
  return static_cast<int>(PluginState::kUnknown);
}

}  // namespace vorta
