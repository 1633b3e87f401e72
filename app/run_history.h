// The run history: one line per export run in the state folder (start,
// duration, exit status, files per kind, the error text, the companies it
// failed in), so that under a
// scheduler, where nobody reads standard error, an operator sees with
// `status` that runs fail. Bounded: when the file passes kMaxRunHistoryBytes
// it becomes the previous file (dropping the one before), so the two hold at
// most twice that. The format is in docs/run-history.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/run_report.h"
#include "base/value.h"
#include "data/state_folder.h"
#include "platform/file_system.h"

namespace vorta {

inline constexpr size_t kMaxRunHistoryBytes = 64 * 1024;

struct RunRecord {
  // Local time and its UTC offset, "yyyy-mm-dd hh:mm:ss+hh:mm"; lines written
  // before the offset was recorded give "yyyy-mm-dd hh:mm:ss".
  std::string start;
  int64_t duration_ms = 0;
  int exit_status = 0;
  FileCounts files;
  std::string error;  // what the run showed on standard error; empty when nothing
  // The companies (BaseDeDatos) whose turn the run ended in, on a failure.
  std::vector<std::string> failed_companies;
};

// The local time `value` as "yyyy-mm-dd hh:mm:ss", followed by the UTC
// offset "+hh:mm" (or "-hh:mm") when one is given.
std::string HistoryTime(DateTime value, std::optional<int> utc_offset_minutes = std::nullopt);

// Appends `record` to the history at `path`. A line torn by a crash at the
// end of the file is dropped first. Throws Error naming the file.
void AppendRunRecord(FileSystem& fs, const std::string& path, const RunRecord& record);

// The runs of the history at `path`, oldest first (the previous file's
// first). A missing history is empty; a line that is not a record is skipped.
std::vector<RunRecord> ReadRunHistory(FileSystem& fs, const std::string& path);

// The runs of the root's history (ReadRunHistory), or, until this version
// has written one, of the history under the name an earlier version gave it.
std::vector<RunRecord> ReadRootRunHistory(FileSystem& fs, const RootFiles& root);

// Under the run lock: when the root has no history under its name yet,
// copies the one under its earlier name (both files), so that the runs
// before an upgrade stay in it. The earlier files stay: another root's
// earlier name may be the same. Throws Error naming the file.
void CarryOverRunHistory(FileSystem& fs, const RootFiles& root);

}  // namespace vorta
