// The metrics file (VORTA_METRICS_FILE): after every run that held the run
// lock, the root's state in the Prometheus text exposition format, for the
// textfile collector of a node or Windows exporter. The file is replaced in
// one rename, so the collector never reads half of it.
#pragma once

#include <string>

#include "app/status.h"

namespace vorta {

// The exposition text of `report` (read after the run, its history holding
// the run): every metric with its HELP and TYPE lines; a metric without a
// value (no success yet, no file in the outbox) keeps them with no sample.
std::string MetricsText(const StatusReport& report);

// Replaces `path` by MetricsText(report). Throws Error naming the file.
void WriteMetricsFile(const std::string& path, const StatusReport& report);

}  // namespace vorta
