// The metrics file (VORTA_METRICS_FILE): after every run that held the run
// lock, the root's state in the Prometheus text exposition format, for the
// textfile collector of a node or Windows exporter. The file is replaced in
// one rename, so the collector never reads half of it. What must outlive a
// run (the counters, each company's last success) is kept in the state
// folder (data/state_folder.h), in the same text form.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/run_history.h"
#include "app/status.h"
#include "platform/file_system.h"

namespace vorta {

// Series kept across runs: the value of each by its sample's name and labels
// as the exposition writes them ("vorta_xml_runs_total",
// "vorta_xml_company_failures_total{company=\"a.mdb\"}").
using KeptSeries = std::map<std::string, double>;

// A missing file keeps nothing; a line that is not a sample is skipped (its
// counter starts again, which a counter's reader takes as a reset). Throws
// Error naming the file when it cannot be read.
KeptSeries ReadKeptSeries(FileSystem& fs, const std::string& path);

// What the run that writes the metrics adds to them.
struct RunMetrics {
  RunRecord record;                             // its history line, which is not in the history yet
  std::vector<std::string> exported_companies;  // BaseDeDatos of each company it exported whole
  int64_t recovered_exports = 0;                // interrupted exports of earlier runs it completed
  std::optional<int> archive_failures;          // the send archive's failures, when one is kept
};

// `kept` with `run` counted in it.
KeptSeries CountRun(const KeptSeries& kept, const StatusReport& report, const RunMetrics& run);

// The exposition text of `report` (read after the run, `run` added to its
// facts), the series in `kept` included: every metric with its HELP and TYPE
// lines; a metric without a value (no success yet, no file in the outbox)
// keeps them with no sample.
std::string MetricsText(const StatusReport& report, const RunMetrics& run, const KeptSeries& kept);

// Counts `run` into `kept_before`, replaces the kept file `kept_path` and
// then the metrics file `path`. Throws Error naming the file at fault.
void WriteMetricsFiles(const std::string& path, const std::string& kept_path,
                       const KeptSeries& kept_before, StatusReport report, const RunMetrics& run);

}  // namespace vorta
