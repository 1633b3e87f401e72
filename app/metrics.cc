#include "app/metrics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "app/monitoring.h"
#include "base/error.h"
#include "base/utf8.h"
#include "platform/replace_file.h"

namespace vorta {
namespace {

// The kept file holds a few lines per company.
constexpr uint64_t kMaxKeptBytes = 4 << 20;

std::string Number(double value) {
  char number[32];
  std::snprintf(number, sizeof number, "%.15g", value);
  return number;
}

// A sample's name and labels: "name" or "name{labels}".
std::string SeriesKey(std::string_view name, const std::string& labels) {
  return labels.empty() ? std::string(name) : std::string(name) + "{" + labels + "}";
}

// A label value: UTF-8 (an ill-formed byte becomes U+FFFD) with "\", the
// double quote and the line break escaped.
std::string LabelValue(std::string_view text) {
  std::string value;
  while (!text.empty()) {
    const Utf8Char c = ReadUtf8(text);
    if (!c.valid) {
      value += "\xEF\xBF\xBD";
    } else if (text[0] == '\\') {
      value += "\\\\";
    } else if (text[0] == '"') {
      value += "\\\"";
    } else if (text[0] == '\n') {
      value += "\\n";
    } else {
      value.append(text.substr(0, c.length));
    }
    text.remove_prefix(c.length);
  }
  return value;
}

class Exposition {
 public:
  explicit Exposition(const KeptSeries& kept) : kept_(kept) {}

  void Metric(std::string_view name, std::string_view type, std::string_view help) {
    name_ = name;
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }

  // A sample of the metric last begun; `labels` already in the form a="b",...
  void Sample(const std::string& labels, double value) {
    text_.append(SeriesKey(name_, labels)).append(" ").append(Number(value)).append("\n");
  }
  void Sample(double value) { Sample({}, value); }
  // The kept value of the series, 0 when none is kept.
  void Kept(const std::string& labels = {}) {
    const auto kept = kept_.find(SeriesKey(name_, labels));
    Sample(labels, kept == kept_.end() ? 0 : kept->second);
  }

  std::string Finish() { return std::move(text_); }

 private:
  const KeptSeries& kept_;
  std::string name_;
  std::string text_;
};

std::string Label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + LabelValue(value) + "\"";
}

std::string KindLabel(const ExportKindInfo& kind) { return Label("kind", kind.name); }

// What the rows of kMetrics read.
struct MetricsInput {
  const StatusReport& report;
  const RunMetrics& run;
  const KeptSeries& kept;
  // Each company's label once (one database listed twice is one company),
  // in list order; when the list cannot be read, those the kept series name.
  std::vector<std::string> companies;
  // The status read of each company whose queue could be read, by label.
  std::map<std::string, const CompanyStatus*> read;
  std::set<std::string> exported;  // the labels of the companies the run exported whole
  int64_t now_unix = 0;
};

using Samples = void (*)(const MetricsInput&, Exposition&);

struct MetricRow {
  std::string_view name;
  std::string_view type;  // "gauge" or "counter"
  std::string_view help;
  Samples samples;
};

constexpr std::string_view kGauge = "gauge";
constexpr std::string_view kCounter = "counter";

// The kept series that CountRun updates.
constexpr std::string_view kRunsTotal = "vorta_xml_runs_total";
constexpr std::string_view kRunFailuresTotal = "vorta_xml_run_failures_total";
constexpr std::string_view kFilesTotal = "vorta_xml_files_published_total";
constexpr std::string_view kRecoveredTotal = "vorta_xml_recovered_exports_total";
constexpr std::string_view kCompanyFailuresTotal = "vorta_xml_company_failures_total";
constexpr std::string_view kCompanySuccess = "vorta_xml_company_last_success_timestamp_seconds";

double Seconds(const LocalInstant& instant) { return static_cast<double>(UnixSeconds(instant)); }

// Whether a success time of the root or of one of its companies lies in the future.
bool SuccessInTheFuture(const MetricsInput& in) {
  const MonitoringFacts& facts = in.report.monitoring;
  if (facts.last_success && InTheFuture(*facts.last_success, facts.now)) return true;
  for (const std::string& company : in.companies) {
    const auto kept = in.kept.find(SeriesKey(kCompanySuccess, company));
    if (kept != in.kept.end() &&
        kept->second > static_cast<double>(in.now_unix + kClockSlackSeconds)) {
      return true;
    }
  }
  return false;
}

void QueueSamples(const MetricsInput& in, Exposition& out, int64_t QueueCounts::*count) {
  for (const std::string& company : in.companies) {
    const auto read = in.read.find(company);
    if (read == in.read.end()) continue;
    for (const ExportKindInfo& kind : kExportKinds) {
      if (!kind.claimed()) continue;
      out.Sample(company + "," + KindLabel(kind),
                 static_cast<double>(read->second->queue[kind.kind].*count));
    }
  }
}

// One row per metric, in the file's order; a new metric is a new row.
const MetricRow kMetrics[] = {
    {"vorta_xml_last_run_timestamp_seconds", kGauge,
     "When the root's last recorded run ended, in seconds since the Unix epoch.",
     [](const MetricsInput& in, Exposition& out) {
       if (in.report.monitoring.last_run) out.Sample(Seconds(*in.report.monitoring.last_run));
     }},
    {"vorta_xml_last_success_timestamp_seconds", kGauge,
     "When the root's last run with exit status 0 ended, in seconds since the Unix epoch.",
     [](const MetricsInput& in, Exposition& out) {
       if (in.report.monitoring.last_success) {
         out.Sample(Seconds(*in.report.monitoring.last_success));
       }
     }},
    {"vorta_xml_success_time_in_future", kGauge,
     "1 when a recorded success time (the root's or a company's) lies more than a minute after "
     "the run's clock: the clock was set back, and that success tells no age.",
     [](const MetricsInput& in, Exposition& out) { out.Sample(SuccessInTheFuture(in) ? 1 : 0); }},
    {"vorta_xml_last_run_exit_status", kGauge,
     "Exit status of the last recorded run: 0 success, 1 failure.",
     [](const MetricsInput& in, Exposition& out) { out.Sample(in.run.record.exit_status); }},
    {"vorta_xml_last_run_duration_seconds", kGauge, "How long the last recorded run took.",
     [](const MetricsInput& in, Exposition& out) {
       out.Sample(static_cast<double>(in.run.record.duration_ms) / 1000);
     }},
    {"vorta_xml_files_written", kGauge, "Files the last recorded run published, per kind.",
     [](const MetricsInput& in, Exposition& out) {
       const FileCounts& files = in.run.record.files;
       for (const ExportKindInfo& kind : kExportKinds)
         out.Sample(KindLabel(kind), files[kind.kind]);
     }},
    {kFilesTotal, kCounter, "Files published by the runs, per kind.",
     [](const MetricsInput&, Exposition& out) {
       for (const ExportKindInfo& kind : kExportKinds) out.Kept(KindLabel(kind));
     }},
    {kRunsTotal, kCounter, "Runs that held the run lock.",
     [](const MetricsInput&, Exposition& out) { out.Kept(); }},
    {kRunFailuresTotal, kCounter, "Runs that ended with a failure (exit status 1).",
     [](const MetricsInput&, Exposition& out) { out.Kept(); }},
    {kRecoveredTotal, kCounter, "Interrupted exports of earlier runs that the runs completed.",
     [](const MetricsInput&, Exposition& out) { out.Kept(); }},
    {"vorta_xml_company_up", kGauge,
     "1 when the last run exported the company whole; 0 when it failed in the company or ended "
     "before reaching it.",
     [](const MetricsInput& in, Exposition& out) {
       for (const std::string& company : in.companies) {
         out.Sample(company, in.exported.count(company) ? 1 : 0);
       }
     }},
    {kCompanySuccess, kGauge,
     "When a run last exported the company whole, in seconds since the Unix epoch.",
     [](const MetricsInput& in, Exposition& out) {
       for (const std::string& company : in.companies) {
         const auto kept = in.kept.find(SeriesKey(kCompanySuccess, company));
         if (kept != in.kept.end()) out.Sample(company, kept->second);
       }
     }},
    {kCompanyFailuresTotal, kCounter, "Runs that failed in the company.",
     [](const MetricsInput& in, Exposition& out) {
       for (const std::string& company : in.companies) out.Kept(company);
     }},
    {"vorta_xml_queue_waiting", kGauge,
     "Queue rows waiting for publication (Status N), per company and kind; none for a company "
     "whose queue could not be read.",
     [](const MetricsInput& in, Exposition& out) { QueueSamples(in, out, &QueueCounts::waiting); }},
    {"vorta_xml_queue_claimed", kGauge,
     "Queue rows claimed by a run (Status EnP and a stamp), per company and kind; rows that stay "
     "claimed belong to an interrupted run.",
     [](const MetricsInput& in, Exposition& out) { QueueSamples(in, out, &QueueCounts::claimed); }},
    {"vorta_xml_queue_oldest_claim_timestamp_seconds", kGauge,
     "When the oldest claim of the company and kind was made (its stamp), in seconds since the "
     "Unix epoch; none when nothing is claimed.",
     [](const MetricsInput& in, Exposition& out) {
       for (const std::string& company : in.companies) {
         const auto read = in.read.find(company);
         if (read == in.read.end()) continue;
         for (const ExportKindInfo& kind : kExportKinds) {
           if (!kind.claimed()) continue;
           std::optional<int64_t> oldest;
           for (const ClaimStatus& claim : read->second->claims) {
             if (claim.kind != kind.name || !claim.age_seconds) continue;
             oldest = std::max(oldest.value_or(0), *claim.age_seconds);
           }
           if (oldest) {
             out.Sample(company + "," + KindLabel(kind),
                        static_cast<double>(in.now_unix - *oldest));
           }
         }
       }
     }},
    {"vorta_xml_outbox_files", kGauge, "XML files in the outbox waiting for the sync program.",
     [](const MetricsInput& in, Exposition& out) {
       if (in.report.outbox.exists) out.Sample(static_cast<double>(in.report.outbox.files));
     }},
    {"vorta_xml_outbox_oldest_age_seconds", kGauge,
     "Age of the oldest XML file waiting in the outbox when the run ended.",
     [](const MetricsInput& in, Exposition& out) {
       if (in.report.outbox.oldest_age_seconds) {
         out.Sample(static_cast<double>(*in.report.outbox.oldest_age_seconds));
       }
     }},
    {"vorta_xml_outbox_oldest_file_timestamp_seconds", kGauge,
     "Modification time of the oldest XML file waiting in the outbox, in seconds since the Unix "
     "epoch.",
     [](const MetricsInput& in, Exposition& out) {
       if (in.report.outbox.oldest_modified_unix_ms) {
         out.Sample(static_cast<double>(*in.report.outbox.oldest_modified_unix_ms / 1000));
       }
     }},
    {"vorta_xml_archive_failures", kGauge,
     "Failures of the send archive in the last run: published files it did not keep, files or its "
     "folder it could not prune; absent when no archive is kept.",
     [](const MetricsInput& in, Exposition& out) {
       if (in.run.archive_failures) out.Sample(*in.run.archive_failures);
     }},
};

// The company labels of the list as status read it; when it could not be
// read, those of the kept series.
std::vector<std::string> CompanyLabels(const StatusReport& report, const KeptSeries& kept) {
  std::vector<std::string> labels;
  std::set<std::string> seen;
  const auto add = [&labels, &seen](const std::string& label) {
    if (seen.insert(label).second) labels.push_back(label);
  };
  for (const CompanyStatus& company : report.companies) add(Label("company", company.database));
  if (!report.company_list_error.empty()) {
    for (const auto& [key, value] : kept) {
      const std::string prefix = std::string(kCompanyFailuresTotal) + "{";
      if (key.starts_with(prefix) && key.ends_with("}")) {
        add(key.substr(prefix.size(), key.size() - prefix.size() - 1));
      }
    }
  }
  return labels;
}

MetricsInput InputOf(const StatusReport& report, const RunMetrics& run, const KeptSeries& kept) {
  MetricsInput in{
      report, run, kept, CompanyLabels(report, kept), {}, {}, UnixSeconds(report.monitoring.now)};
  for (const CompanyStatus& company : report.companies) {
    if (company.reachable && company.error.empty()) {
      in.read.emplace(Label("company", company.database), &company);
    }
  }
  for (const std::string& company : run.exported_companies) {
    in.exported.insert(Label("company", company));
  }
  return in;
}

}  // namespace

KeptSeries ReadKeptSeries(FileSystem& fs, const std::string& path) {
  KeptSeries kept;
  std::string text;
  try {
    if (!fs.Exists(path)) return kept;
    text = fs.ReadFile(path, kMaxKeptBytes);
  } catch (const Error& e) {
    throw Error("metrics state " + std::string(e.what()));
  }
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t space = line.rfind(' ');
    if (space == std::string::npos || space == 0) continue;
    char* number_end = nullptr;
    const double value = std::strtod(line.c_str() + space + 1, &number_end);
    if (number_end != line.c_str() + line.size() || space + 1 == line.size()) continue;
    kept[line.substr(0, space)] = value;
  }
  return kept;
}

KeptSeries CountRun(const KeptSeries& kept, const StatusReport& report, const RunMetrics& run) {
  KeptSeries counted = kept;
  const RunRecord& record = run.record;
  counted[std::string(kRunsTotal)] += 1;
  counted[std::string(kRunFailuresTotal)] += record.exit_status != 0 ? 1 : 0;
  counted[std::string(kRecoveredTotal)] += static_cast<double>(run.recovered_exports);
  for (const ExportKindInfo& kind : kExportKinds) {
    counted[SeriesKey(kFilesTotal, KindLabel(kind))] += record.files[kind.kind];
  }
  for (const std::string& company : record.failed_companies) {
    counted[SeriesKey(kCompanyFailuresTotal, Label("company", company))] += 1;
  }
  const double end = Seconds(RunEnd(record, report.monitoring.now.utc_offset_minutes));
  for (const std::string& company : run.exported_companies) {
    counted[SeriesKey(kCompanySuccess, Label("company", company))] = end;
    // Present from the first run on, so that the first failure is an increase.
    counted.try_emplace(SeriesKey(kCompanyFailuresTotal, Label("company", company)), 0);
  }
  return counted;
}

std::string MetricsText(const StatusReport& report, const RunMetrics& run, const KeptSeries& kept) {
  const MetricsInput in = InputOf(report, run, kept);
  Exposition out(kept);
  for (const MetricRow& row : kMetrics) {
    out.Metric(row.name, row.type, row.help);
    row.samples(in, out);
  }
  return out.Finish();
}

void WriteMetricsFiles(const std::string& path, const std::string& kept_path,
                       const KeptSeries& kept_before, StatusReport report, const RunMetrics& run) {
  AddRun(run.record, &report.monitoring);
  const KeptSeries kept = CountRun(kept_before, report, run);
  std::string kept_text;
  for (const auto& [key, value] : kept) kept_text += key + " " + Number(value) + "\n";
  try {
    ReplaceFileContents(kept_path, kept_text);
  } catch (const Error& e) {
    throw Error("metrics state " + std::string(e.what()));
  }
  try {
    ReplaceFileContents(path, MetricsText(report, run, kept));
  } catch (const Error& e) {
    throw Error("metrics file " + std::string(e.what()));
  }
}

}  // namespace vorta
