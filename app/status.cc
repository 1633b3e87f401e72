#include "app/status.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <ostream>

#include "app/error_report.h"
#include "app/json_writer.h"
#include "base/ascii.h"
#include "base/date_time.h"
#include "base/error.h"
#include "data/activity_log.h"
#include "data/claim_journal.h"
#include "data/outbox_file.h"
#include "data/state_folder.h"
#include "platform/file_system.h"

namespace vorta {
namespace {

// How far back the log is searched for the last file line.
constexpr int kLogLinesSearched = 1000;

std::string FailureText() { return ErrorBoxText(std::current_exception()); }

std::string TextOf(const Value& value) {
  return value.null ? std::string() : std::string(value.text);
}

// The claims of one kind in `rows` (counts per Status), oldest first and
// those whose stamp spells no time last.
std::vector<ClaimStatus> ReadClaims(const ExportKindInfo& kind,
                                    const std::map<std::string, int64_t>& rows, DateTime now) {
  std::vector<ClaimStatus> claims;
  for (const auto& [status_text, count] : rows) {
    const std::optional<std::string_view> stamp = StampOfStatus(status_text);
    if (!stamp) continue;
    ClaimStatus claim;
    claim.kind = kind.name;
    claim.stamp = *stamp;
    claim.rows = count;
    if (const auto parsed = ParseClaimStamp(*stamp); parsed && parsed->time) {
      claim.age_seconds =
          std::max<int64_t>(0, (ToMilliseconds(now) - ToMilliseconds(*parsed->time)) / 1000);
    }
    claims.push_back(std::move(claim));
  }
  std::stable_sort(claims.begin(), claims.end(), [](const ClaimStatus& a, const ClaimStatus& b) {
    return a.age_seconds.value_or(-1) > b.age_seconds.value_or(-1);
  });
  return claims;
}

// Counts the queue of the connected company by kind and status.
void ReadQueue(Connection& company, DateTime now, CompanyStatus* status) {
  for (const ExportKindInfo& kind : kExportKinds) {
    if (!kind.claimed()) continue;
    const std::map<std::string, int64_t> rows = CountByStatus(company, kind.kind);
    QueueCounts& counts = status->queue[kind.kind];
    for (const auto& [status_text, count] : rows) {
      if (status_text == "N") counts.waiting += count;
      if (StampOfStatus(status_text)) counts.claimed += count;
    }
    for (ClaimStatus& claim : ReadClaims(kind, rows, now)) {
      status->claims.push_back(std::move(claim));
    }
  }
}

// Marks the claims that a run's journal describes: the next run recovers
// those, and release refuses them.
void MarkJournaledClaims(const SystemSettings& settings, FileSystem& fs, CompanyStatus* status) {
  if (status->claims.empty()) return;
  const std::string database = settings.CompanyDatabasePath(status->database);
  for (const JournalContents& journal : ReadDatabaseJournals(fs, settings.state_dir, database)) {
    if (!journal.header.claim) continue;  // the stock export's: it claims nothing
    const std::string_view kind = KindInfo(*journal.header.claim).name;
    for (ClaimStatus& claim : status->claims) {
      if (claim.kind == kind && claim.stamp == journal.header.stamp) claim.journal = true;
    }
  }
}

CompanyStatus ReadCompany(CommandDatabases& databases, const SystemSettings& settings,
                          FileSystem& fs, DateTime now) {
  CompanyStatus status;
  status.name = databases.companies.Empresa();
  status.database = databases.companies.BaseDeDatos();
  try {
    databases.connections.ConnectCompany(status.database);
  } catch (...) {
    status.error = FailureText();
    return status;
  }
  status.reachable = true;
  try {
    status.store = databases.company_settings.Read(kStoreCodeSetting);
    status.switches = ReadSwitches(databases.company_settings);
    ReadQueue(databases.connections.company(), now, &status);
  } catch (...) {
    status.error = FailureText();
    return status;
  }
  try {
    MarkJournaledClaims(settings, fs, &status);
  } catch (...) {
    status.journal_error = FailureText();
  }
  return status;
}

bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         EqualsNoCase(name.substr(name.size() - suffix.size()), suffix);
}

// `now_unix_ms`: milliseconds since 1970-01-01 UTC. A listing that fails
// after the folder was found shows no files.
OutboxStatus ReadOutbox(FileSystem& fs, const std::string& path, int64_t now_unix_ms) {
  OutboxStatus outbox;
  outbox.path = path;
  try {
    fs.CheckFolder(path);
    outbox.exists = true;
  } catch (const Error&) {
    return outbox;
  }
  std::vector<FileEntry> files;
  try {
    files = fs.ListFiles(path);
  } catch (const Error&) {
    return outbox;
  }
  std::optional<int64_t> oldest;
  for (const FileEntry& file : files) {
    if (EndsWithNoCase(file.name, ".tmp")) ++outbox.temporary_files;
    if (!EndsWithNoCase(file.name, kOutboxFileSuffix)) continue;
    ++outbox.files;
    if (!oldest || file.modified_unix_ms < *oldest) oldest = file.modified_unix_ms;
  }
  if (oldest) outbox.oldest_age_seconds = std::max<int64_t>(0, (now_unix_ms - *oldest) / 1000);
  outbox.oldest_modified_unix_ms = oldest;
  return outbox;
}

// The newest file line (FileCreatedText) among the last lines of the log.
void ReadLastFile(Connection& data_center, StatusReport* report) {
  auto log = data_center.CreateQuery(
      "select top " + std::to_string(kLogLinesSearched) + " * from tbl_app_log order by Id desc",
      {{"Id", ColumnKind::kAutoIncrement}, {"Desc", ColumnKind::kText, 255}});
  log->Open();
  for (; !log->AtEnd(); log->Next()) {
    const std::string line = TextOf(log->Get(1));
    const std::optional<std::string_view> name = FileNameOfLogLine(line);
    if (!name) continue;
    report->last_file = std::string(*name);
    report->last_file_line = line;
    return;
  }
}

// The run history (its last kStatusRuns runs kept) and the facts of the
// whole of it.
void ReadRuns(const SystemSettings& settings, Clock& clock, FileSystem& fs, StatusReport* report) {
  std::vector<RunRecord> runs;
  try {
    // A state folder that is no folder holds no history, which on Windows
    // looks like a missing one: it is told apart.
    if (fs.Exists(settings.state_dir)) CheckStateFolder(fs, settings.state_dir);
    runs = ReadRootRunHistory(fs, RootFilesOf(fs, settings.state_dir, settings.root));
  } catch (...) {
    report->history_error = FailureText();
  }
  report->monitoring = ReadMonitoringFacts(settings, clock, fs, runs);
  const size_t first = runs.size() > kStatusRuns ? runs.size() - kStatusRuns : 0;
  report->runs.assign(std::make_move_iterator(runs.begin() + static_cast<std::ptrdiff_t>(first)),
                      std::make_move_iterator(runs.end()));
}

}  // namespace

StatusReport ReadRunStatus(const SystemSettings& settings, Clock& clock, FileSystem& fs) {
  StatusReport report;
  ReadRuns(settings, clock, fs, &report);
  return report;
}

StatusReport ReadStatus(const SystemSettings& settings, Clock& clock, FileSystem& fs) {
  StatusReport report;
  report.outbox =
      ReadOutbox(fs, settings.MapPath(kOutboxFolder), UnixMilliseconds(NowInstant(clock)));
  CommandDatabases databases(settings);
  const DateTime now = clock.Now();
  try {
    databases.companies.Reopen();
    for (; !databases.companies.AtEnd(); databases.companies.Next()) {
      report.companies.push_back(ReadCompany(databases, settings, fs, now));
    }
  } catch (...) {
    report.company_list_error = FailureText();
  }
  try {
    ReadLastFile(databases.connections.data_center(), &report);
  } catch (...) {
    report.data_center_error = FailureText();
  }
  ReadRuns(settings, clock, fs, &report);
  return report;
}

namespace {

std::optional<std::string> Optional(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// An age as an operator reads it: seconds, minutes, hours or days.
std::string AgeText(int64_t seconds) { return SpanText(seconds); }

void WriteCompanyText(const CompanyStatus& company, std::ostream& out) {
  out << "Company \"" << company.name << "\" (" << company.database << "): ";
  if (!company.reachable) {
    out << "does not open: " << company.error << "\n";
    return;
  }
  out << "opens, store code \"" << company.store << "\"\n";
  if (!company.error.empty()) {
    out << "  cannot read its settings or queue: " << company.error << "\n";
    return;
  }
  out << "  switches: " << SwitchesText(company.switches) << "\n";
  out << "  queue: ";
  const char* separator = "";
  for (const ExportKindInfo& kind : kExportKinds) {
    if (!kind.claimed()) continue;
    const QueueCounts& counts = company.queue[kind.kind];
    out << separator << kind.name << " " << counts.waiting << " waiting, " << counts.claimed
        << " claimed";
    separator = "; ";
  }
  out << "\n";
  for (const ClaimStatus& claim : company.claims) {
    out << "  claim " << claim.kind << " " << claim.stamp << ": " << claim.rows
        << (claim.rows == 1 ? " row, " : " rows, ")
        << (claim.age_seconds ? AgeText(*claim.age_seconds) + " old" : "age unknown") << ", "
        << (claim.journal ? "described by the journal" : "no journal") << "\n";
  }
  if (!company.journal_error.empty()) {
    out << "  claim journals cannot be read: " << company.journal_error << "\n";
  }
}

void WriteOutboxText(const OutboxStatus& outbox, std::ostream& out) {
  out << "Outbox " << outbox.path << ": ";
  if (!outbox.exists) {
    out << "missing\n";
    return;
  }
  out << outbox.files << (outbox.files == 1 ? " file" : " files") << " waiting";
  if (outbox.oldest_age_seconds)
    out << ", the oldest " << AgeText(*outbox.oldest_age_seconds) << " old";
  if (outbox.temporary_files > 0) out << "; " << outbox.temporary_files << " temporary";
  out << "\n";
}

// "12.3 s": a run's duration.
std::string DurationText(int64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000);
  return text;
}

void WriteRunInProgressText(const MonitoringFacts& facts, std::ostream& out) {
  if (!facts.run_in_progress_error.empty()) {
    out << "Run in progress: cannot tell: " << facts.run_in_progress_error << "\n";
    return;
  }
  if (!facts.run_in_progress) {
    out << "Run in progress: none\n";
    return;
  }
  const RunInProgress& run = *facts.run_in_progress;
  out << "Run in progress: process " << run.pid << " since " << DisplayTime(run.start) << " ("
      << SpanText(run.age_seconds) << ")";
  if (run.longer_than_a_run) {
    out << ", longer than a run takes (" << SpanText(kLongestRunSeconds)
        << "): it may hang; the next runs end with exit status 75 until it ends";
  }
  out << "\n";
}

void WriteRunsText(const StatusReport& report, std::ostream& out) {
  const MonitoringFacts& facts = report.monitoring;
  WriteRunInProgressText(facts, out);
  if (!report.history_error.empty()) {
    out << "Run history cannot be read: " << report.history_error << "\n";
    return;
  }
  if (report.runs.empty()) {
    out << "Runs: none recorded\n";
    return;
  }
  out << "Last successful run ended: "
      << (facts.last_success ? DisplayTime(*facts.last_success) : std::string("none recorded"))
      << "\n";
  out << "Last runs (oldest first):\n";
  const int offset = facts.now.utc_offset_minutes;
  for (const RunRecord& run : report.runs) {
    out << "  " << DisplayTime(RunStart(run, offset)) << "  " << DurationText(run.duration_ms)
        << "  exit " << run.exit_status << "  files: " << FileCountsText(run.files);
    if (!run.error.empty()) out << "  error: " << run.error;
    out << "\n";
  }
}

std::optional<std::string> IsoOrNull(const std::optional<LocalInstant>& instant) {
  return instant ? std::optional<std::string>(Iso8601(*instant)) : std::nullopt;
}

void WriteRunsJson(const StatusReport& report, JsonWriter& json) {
  const MonitoringFacts& facts = report.monitoring;
  json.Field("last_run", IsoOrNull(facts.last_run));
  json.Field("last_success", IsoOrNull(facts.last_success));
  json.Key("run_in_progress");
  if (facts.run_in_progress) {
    const RunInProgress& run = *facts.run_in_progress;
    json.BeginObject();
    json.Field("pid", run.pid);
    json.Field("start", Iso8601(run.start));
    json.Field("age_seconds", run.age_seconds);
    json.Field("longer_than_a_run", run.longer_than_a_run);
    json.EndObject();
  } else {
    json.Null();
  }
  json.Field("run_in_progress_error", Optional(facts.run_in_progress_error));
  json.Field("history_error", Optional(report.history_error));
  json.Key("runs");
  json.BeginArray();
  for (const RunRecord& run : report.runs) {
    json.BeginObject();
    json.Field("start", run.start.substr(0, 19));
    json.Field("started_at", Iso8601(RunStart(run, facts.now.utc_offset_minutes)));
    json.Field("duration_ms", run.duration_ms);
    json.Field("exit_status", run.exit_status);
    json.Key("files");
    json.BeginObject();
    for (const ExportKindInfo& kind : kExportKinds) json.Field(kind.name, run.files[kind.kind]);
    json.EndObject();
    json.Field("error", Optional(run.error));
    json.Key("failed_companies");
    json.BeginArray();
    for (const std::string& company : run.failed_companies) json.String(company);
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
}

void WriteCompanyJson(const CompanyStatus& company, JsonWriter& json) {
  const bool read = company.reachable && company.error.empty();
  json.BeginObject();
  json.Field("name", company.name);
  json.Field("database", company.database);
  json.Field("reachable", company.reachable);
  json.Field("error", Optional(company.error));
  json.Field("journal_error", Optional(company.journal_error));
  json.Field("store", read ? std::optional<std::string>(company.store) : std::nullopt);
  json.Key("switches");
  if (read) {
    json.BeginObject();
    for (const ExportKindInfo& kind : kExportKinds) {
      json.Field(kind.name, company.switches.on[kind.kind]);
      if (kind.part_switch_id != 0)
        json.Field(kind.part_switch_name, company.switches.part_on[kind.kind]);
    }
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("queue");
  if (read) {
    json.BeginObject();
    for (const ExportKindInfo& kind : kExportKinds) {
      if (!kind.claimed()) continue;
      const QueueCounts& counts = company.queue[kind.kind];
      json.Key(kind.name);
      json.BeginObject();
      json.Field("waiting", counts.waiting);
      json.Field("claimed", counts.claimed);
      json.EndObject();
    }
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("claims");
  json.BeginArray();
  for (const ClaimStatus& claim : company.claims) {
    json.BeginObject();
    json.Field("kind", claim.kind);
    json.Field("stamp", claim.stamp);
    json.Field("rows", claim.rows);
    json.Field("age_seconds", claim.age_seconds);
    json.Field("journal", claim.journal);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

}  // namespace

void WriteStatusText(const StatusReport& report, std::ostream& out) {
  out << "Status at " << DisplayTime(report.monitoring.now) << "\n";
  if (!report.company_list_error.empty()) {
    out << "Company list cannot be read: " << report.company_list_error << "\n";
  }
  for (const CompanyStatus& company : report.companies) WriteCompanyText(company, out);
  WriteOutboxText(report.outbox, out);
  if (!report.data_center_error.empty()) {
    out << "Activity log cannot be read: " << report.data_center_error << "\n";
  } else if (report.last_file) {
    out << "Last file logged: " << *report.last_file_line << "\n";
  } else {
    out << "Last file logged: none\n";
  }
  WriteRunsText(report, out);
}

std::string StatusJson(const StatusReport& report) {
  JsonWriter json;
  json.BeginObject();
  json.Field("version", 1);
  json.Field("now", Iso8601(report.monitoring.now));
  json.Field("company_list_error", Optional(report.company_list_error));
  json.Key("companies");
  json.BeginArray();
  for (const CompanyStatus& company : report.companies) WriteCompanyJson(company, json);
  json.EndArray();
  json.Key("outbox");
  json.BeginObject();
  json.Field("path", report.outbox.path);
  json.Field("exists", report.outbox.exists);
  json.Field("files", report.outbox.files);
  json.Field("oldest_age_seconds", report.outbox.oldest_age_seconds);
  json.Field("temporary_files", report.outbox.temporary_files);
  json.EndObject();
  json.Field("data_center_error", Optional(report.data_center_error));
  json.Key("last_file");
  if (report.last_file) {
    json.BeginObject();
    json.Field("name", *report.last_file);
    json.Field("line", *report.last_file_line);
    json.EndObject();
  } else {
    json.Null();
  }
  WriteRunsJson(report, json);
  json.EndObject();
  return json.Finish();
}

int StatusCommand(const SystemSettings& settings, Clock& clock, FileSystem& fs, bool json,
                  std::ostream& out, const std::optional<PluginThresholds>& plugin) {
  if (plugin) {
    try {
      const StatusReport runs = ReadRunStatus(settings, clock, fs);
      const PluginVerdict verdict = JudgeAge(runs.monitoring, *plugin, runs.history_error);
      out << verdict.line << "\n";
      return static_cast<int>(verdict.state);
    } catch (...) {
      return ReportPluginUnknown(out, FailureText());
    }
  }
  const StatusReport report = ReadStatus(settings, clock, fs);
  if (json) {
    out << StatusJson(report);
  } else {
    WriteStatusText(report, out);
  }
  return 0;
}

}  // namespace vorta
