#include "app/program.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "app/check.h"
#include "app/command_databases.h"
#include "app/error_report.h"
#include "app/export_run.h"
#include "app/metrics.h"
#include "app/monitoring.h"
#include "app/release.h"
#include "app/resend.h"
#include "app/root_lock.h"
#include "app/run_history.h"
#include "app/run_report.h"
#include "app/status.h"
#include "base/date_time_format.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "data/activity_log.h"
#include "data/claim_journal.h"
#include "data/company_settings.h"
#include "data/connections.h"
#include "data/state_folder.h"
#include "export/batch_writer.h"
#include "export/claimed_export.h"
#include "export/exports.h"
#include "export/recovery.h"
#include "export/send_archive.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/locale_source.h"
#include "platform/stop_signal.h"

namespace vorta {
namespace {

// Everything the run owns for the life of the process, built in dependency
// order. The state folder's files go through the program's file system; the
// outbox's through one of their own, whose temporary files carry the run
// lock's tag. The report, and the send archive when kept, are told of every
// file the batch writer publishes.
struct RunObjects {
  RunObjects(const SystemSettings& settings, FormatSettings format_settings, Clock& clock_ref,
             FileSystem& fs, FrontEnd& front_end, std::ostream* verbose,
             const std::string& run_lock)
      : report(verbose),
        format(std::move(format_settings)),
        stamp_pattern(kStampPattern, format),
        log_prefix_pattern(kLogPrefixPattern, format),
        database(CreateDatabaseLayer(settings)),
        connections(*database, settings),
        companies(connections.company_list()),
        company_settings(connections.company()),
        log(connections.data_center(), clock_ref, log_prefix_pattern),
        outbox_files(CreateFileSystem(TemporaryFileTag(run_lock))),
        archive(settings.archive_dir.empty()
                    ? nullptr
                    : std::make_unique<SendArchive>(fs, settings.archive_dir,
                                                    settings.MapPath(kOutboxFolder),
                                                    settings.archive_days, front_end)),
        batches(
            *outbox_files, clock_ref, log, stamp_pattern, settings.MapPath(kOutboxFolder),
            archive ? std::vector<PublishedFiles*>{archive.get()} : std::vector<PublishedFiles*>{}),
        journals(fs, settings.state_dir, run_lock, settings.MapPath(kOutboxFolder)),
        exports(connections.company(), company_settings, clock_ref, stamp_pattern, format, batches,
                log, journals) {
    if (verbose != nullptr) report.CountStatements(connections.company());
  }

  RunReport report;
  FormatSettings format;
  DateTimePattern stamp_pattern;
  DateTimePattern log_prefix_pattern;
  std::unique_ptr<Database> database;
  Connections connections;
  CompanyList companies;
  CompanySettings company_settings;
  ActivityLog log;
  std::unique_ptr<FileSystem> outbox_files;
  std::unique_ptr<SendArchive> archive;  // null: none kept
  BatchWriter batches;
  DatabaseJournals journals;
  CompanyExports exports;
};

// Passes every box on to the real front end and keeps the error texts, for
// the run history: under a scheduler nobody reads standard error.
class RecordingFrontEnd final : public FrontEnd {
 public:
  explicit RecordingFrontEnd(FrontEnd& shown) : shown_(shown) {}
  void ShowMessage(std::string_view message) override { shown_.ShowMessage(message); }
  void ShowError(std::string_view message) override {
    if (!errors_.empty()) errors_ += " | ";
    errors_.append(message);
    shown_.ShowError(message);
  }
  // Not a failure: the history's error text stays empty.
  void ShowWarning(std::string_view message) override { shown_.ShowWarning(message); }
  const std::string& errors() const { return errors_; }

 private:
  FrontEnd& shown_;
  std::string errors_;
};

// The run's line for the history; its error text is taken at the end.
RunRecord NewRunRecord(DateTime start, std::chrono::steady_clock::duration duration,
                       int exit_status, const RunReport* report) {
  RunRecord record;
  record.start = HistoryTime(start, CurrentUtcOffsetMinutes());
  record.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  record.exit_status = exit_status;
  if (report != nullptr) {
    record.files = report->totals();
    record.failed_companies = report->failed_companies();
  }
  return record;
}

// Appends the run's line to the root's run history, under the run lock so
// that two runs never append at once. A history that cannot be written is a
// failure of the run: it is where an operator looks; it is shown unless the
// run has shown a failure already.
int RecordRun(FileSystem& fs, const std::string& history, const RunRecord& record,
              RecordingFrontEnd& front_end) {
  try {
    AppendRunRecord(fs, history, record);
  } catch (...) {
    // After a failure already shown, the history's own failure (most often
    // the same full disk) is not a second line: one failure, one line.
    if (record.error.empty()) front_end.ShowError(ErrorBoxText(std::current_exception()));
    return kExitFailure;
  }
  return record.exit_status;
}

// The claim journals in the state folder: those of ended runs, when counted
// under the run lock, which this run recovers.
size_t CountJournals(const SystemSettings& settings, FileSystem& fs) {
  try {
    return ListAllJournals(fs, settings.state_dir).size();
  } catch (const Error&) {
    return 0;  // the recovery reports a folder it cannot read
  }
}

// Rewrites the metrics file (and the series kept for it) with `run` as the
// root's last run. The kept series are read once per run into `kept`, so
// that writing again, after a later failure, counts the run once. Returns
// false, the failure shown on `show` when one is given, when it cannot.
bool WriteRunMetrics(const SystemSettings& settings, Clock& clock, FileSystem& fs,
                     const RootFiles& root, const RunMetrics& run, std::optional<KeptSeries>& kept,
                     FrontEnd* show) {
  try {
    if (!kept) kept = ReadKeptSeries(fs, root.metrics_state);
    WriteMetricsFiles(settings.metrics_file, root.metrics_state, *kept,
                      ReadStatus(settings, clock, fs), run);
    return true;
  } catch (...) {
    if (show != nullptr) show->ShowError(ErrorBoxText(std::current_exception()));
    return false;
  }
}

// What the run tells the system's log besides its failures: the export it
// did, with its counts, and the interrupted exports it recovered.
void LogRunEvents(FrontEnd& shown, int exit_status, const FileCounts& files, size_t recovered) {
  if (exit_status == kExitSuccess && files.total() > 0) {
    std::string text = "Export run: " + std::to_string(files.total()) + " files published (";
    for (const ExportKindInfo& kind : kExportKinds) {
      if (kind.kind != kExportKinds[0].kind) text += ", ";
      text.append(kind.name).append(" ").append(std::to_string(files[kind.kind]));
    }
    shown.LogEvent(FrontEnd::Event::kExported, text + ").");
  }
  if (recovered > 0) {
    shown.LogEvent(FrontEnd::Event::kRecovered, "Recovered " + std::to_string(recovered) +
                                                    " interrupted export(s) of an earlier run.");
  }
}

// The line of a failure of the run. A failure after a stop request is the
// stop: a wait for a lock that the request ended fails its statement, which
// is the stop reaching the run at that point.
std::string RunFailureText(const std::exception_ptr& failure) {
  const std::string_view stop = StopRequest();
  if (!stop.empty()) return ErrorBoxText(std::make_exception_ptr(Error(StoppedMessage(stop))));
  return ErrorBoxText(failure);
}

}  // namespace

int RunProgram(const SystemSettings& settings, FrontEnd& shown, Clock& clock, FileSystem& fs,
               std::ostream* verbose) {
  const auto started = std::chrono::steady_clock::now();
  const DateTime start = clock.Now();
  RecordingFrontEnd front_end(shown);
  RootFiles root;
  std::unique_ptr<FileLock> run_lock;
  std::unique_ptr<FileLock> legacy_lock;
  std::optional<RunObjects> run;
  bool running_written = false;
  size_t journals_before = 0;
  // The run's end: the metrics, then the history line, so that both record
  // the exit status the process ends with (a metrics file that cannot be
  // written fails the run), then the system's log.
  const auto record = [&](int exit_status) {
    RunMetrics metrics;
    metrics.record = NewRunRecord(start, std::chrono::steady_clock::now() - started, exit_status,
                                  run ? &run->report : nullptr);
    if (run) metrics.exported_companies = run->report.exported_companies();
    const size_t journals_after = CountJournals(settings, fs);
    metrics.recovered_exports = static_cast<int64_t>(
        journals_before > journals_after ? journals_before - journals_after : 0);
    if (run && run->archive) metrics.archive_failures = run->archive->failures();
    std::optional<KeptSeries> kept;
    std::optional<int> written;  // the exit status the metrics file tells
    if (!settings.metrics_file.empty()) {
      if (WriteRunMetrics(settings, clock, fs, root, metrics, kept, &front_end)) {
        written = metrics.record.exit_status;
      } else {
        metrics.record.exit_status = kExitFailure;
      }
    }
    metrics.record.error = front_end.errors();
    metrics.record.exit_status = RecordRun(fs, root.history, metrics.record, front_end);
    if (!settings.metrics_file.empty() && written != metrics.record.exit_status) {
      // The failure is shown already; the metrics say it if they can.
      WriteRunMetrics(settings, clock, fs, root, metrics, kept, nullptr);
    }
    if (running_written) RemoveRunInProgress(fs, root.running);
    try {
      PruneEndedJournals(fs, settings.state_dir);
    } catch (const Error&) {
      // Ended journals only spare a check a false alarm: the next run tries again.
    }
    LogRunEvents(shown, metrics.record.exit_status, metrics.record.files,
                 static_cast<size_t>(metrics.recovered_exports));
    return metrics.record.exit_status;
  };
  try {
    root = PrepareRoot(settings, fs);
    RootLock taken = LockRoot(fs, root);
    if (!taken.held.empty()) {
      front_end.ShowError("another run on " + settings.root + " is in progress (run lock " +
                          taken.held + "); this run did nothing.");
      return kExitRunInProgress;
    }
    run_lock = std::move(taken.lock);
    legacy_lock = std::move(taken.earlier);
    // A root that cannot be resolved fails the run, recorded under the names
    // of the root as given (where status looks), before anything is exported.
    if (!root.unresolved.empty()) throw Error(root.unresolved);
    CarryOverRunHistory(fs, root);
    running_written = true;
    WriteRunInProgress(fs, root.running, LocalInstant{start, CurrentUtcOffsetMinutes()});
    journals_before = CountJournals(settings, fs);
    run.emplace(settings, LoadFormatSettings(settings.format_settings_path), clock, fs, front_end,
                verbose, root.run_lock);
    // A stop request from here on ends the run at its next safe point.
    CatchStopRequests();
    RemoveLeftoverTemporaryFiles(fs, settings.state_dir, settings.MapPath(kOutboxFolder),
                                 TemporaryFileTag(root.run_lock));
    if (legacy_lock != nullptr) {
      run->journals.SetHeldLegacyLock(root.legacy_run_lock);
      RemoveLeftoverTemporaryFiles(fs, settings.state_dir, settings.MapPath(kOutboxFolder),
                                   TemporaryFileTag(root.legacy_run_lock));
    }
    if (run->archive) {
      run->archive->CheckOutsideOutbox();
      run->archive->Prune(UnixMilliseconds(NowInstant(clock)));
    }
    // Names come after every one issued before, whatever the clock says now.
    if (const std::optional<DateTime> issued = LatestIssuedStamp(fs, settings.state_dir)) {
      run->batches.IssueAfter(*issued);
    }
  } catch (...) {
    front_end.ShowError(ErrorBoxText(std::current_exception()));
    // Without the lock there is no history to write to safely.
    return run_lock != nullptr ? record(kExitFailure) : kExitFailure;
  }
  bool failed = false;
  // The company connection starts on the default point-of-sale database; a
  // failure there is reported and the run still starts.
  try {
    run->connections.company().Open();
  } catch (...) {
    front_end.ShowError(RunFailureText(std::current_exception()));
    failed = true;
  }
  // A stop while that connection waited is shown once, above.
  if (failed && !StopRequest().empty()) return record(kExitFailure);
  try {
    ExportRun export_run(RunParts{run->connections, run->companies, run->company_settings, run->log,
                                  run->journals, front_end, run->exports.in_order(), run->batches,
                                  run->report});
    if (!export_run.Run()) failed = true;
  } catch (...) {
    front_end.ShowError(RunFailureText(std::current_exception()));
    failed = true;
  }
  return record(failed ? kExitFailure : kExitSuccess);
}

int RunCommand(const CommandLine& line, const SystemSettings& settings, FrontEnd& front_end,
               Clock& clock, FileSystem& fs, std::ostream& out, std::ostream& err) {
  try {
    switch (line.command) {
      case Command::kCheck:
        return CheckCommand(settings, clock, fs, line.json, out);
      case Command::kStatus:
        return StatusCommand(settings, clock, fs, line.json, out, PluginThresholdsOf(line));
      case Command::kRelease:
        return ReleaseCommand(line, settings, clock, fs, front_end, out);
      case Command::kResend:
        return ResendCommand(line, settings, clock, fs, front_end, out);
      default:
        return RunProgram(settings, front_end, clock, fs, line.verbose ? &err : nullptr);
    }
  } catch (...) {
    if (PluginThresholdsOf(line)) {
      return ReportPluginUnknown(out, ErrorBoxText(std::current_exception()));
    }
    front_end.ShowError(ErrorBoxText(std::current_exception()));
    return kExitFailure;
  }
}

std::optional<PluginThresholds> PluginThresholdsOf(const CommandLine& line) {
  if (line.command != Command::kStatus || (!line.warning_minutes && !line.critical_minutes)) {
    return std::nullopt;
  }
  return PluginThresholds{line.warning_minutes, line.critical_minutes};
}

}  // namespace vorta
