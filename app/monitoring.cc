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
#include "platform/replace_file.h"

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

void WriteRunInProgress(const std::string& path, const LocalInstant& start) {
  ReplaceFileContents(path, std::to_string(CurrentProcessId()) + '\t' +
                                LocalText(start.local, ' ') + OffsetText(start.utc_offset_minutes) +
                                '\n');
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
  const int offset = facts.now.utc_offset_minutes;
  if (!runs.empty()) {
    facts.last_run = RunEnd(runs.back(), offset);
    facts.last_exit_status = runs.back().exit_status;
  }
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (run->exit_status != 0) continue;
    facts.last_success = RunEnd(*run, offset);
    break;
  }
  try {
    const RootFiles root = RootFilesOf(fs, settings.state_dir, settings.root);
    facts.run_in_progress = ReadRunInProgress(fs, root.run_lock, root.running, facts.now);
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

MaxAgeVerdict JudgeMaxAge(const MonitoringFacts& facts, int minutes,
                          const std::string& history_error) {
  const int64_t limit = int64_t{minutes} * 60;
  const std::string limit_text = std::to_string(minutes) + " min";
  MaxAgeVerdict verdict;
  if (!history_error.empty()) {
    verdict.line = "STALE: the run history cannot be read: " + history_error;
    return verdict;
  }
  if (!facts.run_in_progress_error.empty()) {
    verdict.line =
        "STALE: cannot tell whether a run is in progress: " + facts.run_in_progress_error;
    return verdict;
  }
  if (facts.run_in_progress && facts.run_in_progress->age_seconds > limit) {
    const RunInProgress& run = *facts.run_in_progress;
    verdict.line = "STALE: the run of process " + std::to_string(run.pid) +
                   " has held the run lock since " + DisplayTime(run.start) + " (" +
                   SpanText(run.age_seconds) + "), longer than " + limit_text;
    return verdict;
  }
  if (!facts.last_success) {
    verdict.line = "STALE: no successful run is recorded";
    if (facts.last_run) {
      verdict.line += "; the last run ended " + DisplayTime(*facts.last_run) +
                      " with exit status " + std::to_string(*facts.last_exit_status);
    }
    return verdict;
  }
  const int64_t age =
      std::max<int64_t>(0, UnixSeconds(facts.now) - UnixSeconds(*facts.last_success));
  const std::string success = "the last successful run ended " + DisplayTime(*facts.last_success) +
                              " (" + SpanText(age) + " ago)";
  verdict.ok = age <= limit;
  verdict.line = verdict.ok ? "OK: " + success : "STALE: " + success + ", more than " + limit_text;
  if (facts.last_exit_status && *facts.last_exit_status != 0) {
    verdict.line += "; the last run ended " + DisplayTime(*facts.last_run) + " with exit status " +
                    std::to_string(*facts.last_exit_status);
  }
  return verdict;
}

}  // namespace vorta
