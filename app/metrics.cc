#include "app/metrics.h"

#include <cstdio>

#include "app/monitoring.h"
#include "base/error.h"
#include "base/utf8.h"
#include "platform/replace_file.h"

namespace vorta {
namespace {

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
  void Metric(std::string_view name, std::string_view help) {
    name_ = name;
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" gauge\n");
  }

  // A sample of the metric last begun; `labels` already in the form a="b",...
  void Sample(const std::string& labels, double value) {
    char number[32];
    std::snprintf(number, sizeof number, "%.15g", value);
    text_.append(name_);
    if (!labels.empty()) text_.append("{").append(labels).append("}");
    text_.append(" ").append(number).append("\n");
  }
  void Sample(double value) { Sample({}, value); }

  std::string Finish() { return std::move(text_); }

 private:
  std::string name_;
  std::string text_;
};

std::string Label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + LabelValue(value) + "\"";
}

}  // namespace

std::string MetricsText(const StatusReport& report) {
  const MonitoringFacts& facts = report.monitoring;
  Exposition out;
  out.Metric("vorta_xml_last_run_timestamp_seconds",
             "When the root's last recorded run ended, in seconds since the Unix epoch.");
  if (facts.last_run) out.Sample(static_cast<double>(UnixSeconds(*facts.last_run)));
  out.Metric("vorta_xml_last_success_timestamp_seconds",
             "When the root's last run with exit status 0 ended, in seconds since the Unix epoch.");
  if (facts.last_success) out.Sample(static_cast<double>(UnixSeconds(*facts.last_success)));
  out.Metric("vorta_xml_last_run_exit_status",
             "Exit status of the last recorded run: 0 success, 1 failure.");
  if (facts.last_exit_status) out.Sample(*facts.last_exit_status);
  const RunRecord* last = report.runs.empty() ? nullptr : &report.runs.back();
  out.Metric("vorta_xml_last_run_duration_seconds", "How long the last recorded run took.");
  if (last != nullptr) out.Sample(static_cast<double>(last->duration_ms) / 1000);
  out.Metric("vorta_xml_files_written", "Files the last recorded run published, per kind.");
  if (last != nullptr) {
    out.Sample(Label("kind", "sales"), last->files.sales);
    out.Sample(Label("kind", "products"), last->files.products);
    out.Sample(Label("kind", "stock"), last->files.stock);
  }
  for (const bool waiting : {true, false}) {
    out.Metric(waiting ? "vorta_xml_queue_waiting" : "vorta_xml_queue_claimed",
               waiting ? "Queue rows waiting for publication (Status N), per company and kind."
                       : "Queue rows claimed by a run (Status EnP and a stamp), per company and "
                         "kind; rows that stay claimed belong to an interrupted run.");
    for (const CompanyStatus& company : report.companies) {
      if (!company.reachable || !company.error.empty()) continue;
      for (const QueueKindInfo& kind : kQueueKinds) {
        const QueueCounts& counts = company.counts(kind.kind);
        out.Sample(Label("company", company.database) + "," + Label("kind", kind.name),
                   static_cast<double>(waiting ? counts.waiting : counts.claimed));
      }
    }
  }
  out.Metric("vorta_xml_outbox_files", "XML files in the outbox waiting for the sync program.");
  if (report.outbox.exists) out.Sample(static_cast<double>(report.outbox.files));
  out.Metric("vorta_xml_outbox_oldest_age_seconds",
             "Age of the oldest XML file waiting in the outbox.");
  if (report.outbox.oldest_age_seconds) {
    out.Sample(static_cast<double>(*report.outbox.oldest_age_seconds));
  }
  out.Metric("vorta_xml_archive_failures",
             "Failures of the send archive in the last run: published files it did not keep, "
             "files or its folder it could not prune; absent when no archive is kept.");
  if (report.archive_failures) out.Sample(*report.archive_failures);
  return out.Finish();
}

void WriteMetricsFile(const std::string& path, const StatusReport& report) {
  try {
    ReplaceFileContents(path, MetricsText(report));
  } catch (const Error& e) {
    throw Error("metrics file " + std::string(e.what()));
  }
}

}  // namespace vorta
