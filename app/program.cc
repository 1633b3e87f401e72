#include "app/program.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "app/check.h"
#include "app/database_layer.h"
#include "app/error_report.h"
#include "app/export_run.h"
#include "app/metrics.h"
#include "app/monitoring.h"
#include "app/release.h"
#include "app/resend.h"
#include "app/run_history.h"
#include "app/run_report.h"
#include "app/status.h"
#include "base/date_time_format.h"
#include "base/format_settings.h"
#include "data/activity_log.h"
#include "data/claim_journal.h"
#include "data/company_settings.h"
#include "data/connections.h"
#include "data/queue.h"
#include "data/state_folder.h"
#include "db/statement_count.h"
#include "export/batch_writer.h"
#include "export/exports.h"
#include "export/recovery.h"
#include "export/send_archive.h"
#include "export/value_text.h"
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
// lock's tag and whose renames the report watches. The send archive, when
// kept, is told of every file the batch writer publishes.
struct RunObjects {
  RunObjects(const SystemSettings& settings, FormatSettings format_settings, Clock& clock_ref,
             FileSystem& fs, FrontEnd& front_end, std::ostream* verbose,
             const std::string& run_lock)
      : report(verbose),
        format(std::move(format_settings)),
        stamp_pattern(kStampPattern, format),
        log_prefix_pattern(kLogPrefixPattern, format),
        texts(format),
        // Counted for the summary of a verbose run only.
        database(verbose != nullptr ? CountStatements(CreateDatabaseLayer(settings))
                                    : CreateDatabaseLayer(settings)),
        connections(*database, settings),
        companies(connections.company_list()),
        company_settings(connections.company()),
        log(connections.data_center(), clock_ref, log_prefix_pattern),
        queue(connections.company(), clock_ref, stamp_pattern),
        outbox_files(report.Watch(CreateFileSystem(TemporaryFileTag(run_lock)))),
        archive(settings.archive_dir.empty()
                    ? nullptr
                    : std::make_unique<SendArchive>(fs, settings.archive_dir,
                                                    settings.MapPath(kOutboxFolder),
                                                    settings.archive_days, front_end)),
        batches(*outbox_files, clock_ref, log, stamp_pattern, settings.MapPath(kOutboxFolder),
                archive.get()),
        journals(fs, settings.state_dir, run_lock, settings.MapPath(kOutboxFolder)),
        services{connections.company(), company_settings, queue, batches, texts, log, journals},
        sales(CreateSalesExport(services)),
        products(CreateProductExport(services)),
        stock(CreateStockExport(services)) {
    if (verbose != nullptr) report.CountStatements(connections.company());
  }

  RunReport report;
  FormatSettings format;
  DateTimePattern stamp_pattern;
  DateTimePattern log_prefix_pattern;
  ValueTexts texts;
  std::unique_ptr<Database> database;
  Connections connections;
  CompanyList companies;
  CompanySettings company_settings;
  ActivityLog log;
  PendingQueue queue;
  std::unique_ptr<FileSystem> outbox_files;
  std::unique_ptr<SendArchive> archive;  // null: none kept
  BatchWriter batches;
  ClaimJournals journals;
  ExportServices services;
  std::unique_ptr<Export> sales;
  std::unique_ptr<Export> products;
  std::unique_ptr<Export> stock;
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

// Appends the run's line to the root's run history, under the run lock so
// that two runs never append at once. A history that cannot be written is a
// failure of the run: it is where an operator looks; it is shown unless the
// run has shown a failure already.
int RecordRun(FileSystem& fs, const std::string& history, DateTime start,
              std::chrono::steady_clock::duration duration, int exit_status,
              const FileCounts& files, RecordingFrontEnd& front_end) {
  RunRecord record;
  record.start = HistoryTime(start, CurrentUtcOffsetMinutes());
  record.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  record.exit_status = exit_status;
  record.files = files;
  record.error = front_end.errors();
  try {
    AppendRunRecord(fs, history, record);
  } catch (...) {
    // After a failure already shown, the history's own failure (most often
    // the same full disk) is not a second line: one failure, one line.
    if (record.error.empty()) front_end.ShowError(ErrorBoxText(std::current_exception()));
    return kExitFailure;
  }
  return exit_status;
}

// One run at a time per root: takes the root's run lock in the state folder
// (created when missing). Returns null when another run holds it.
std::unique_ptr<FileLock> LockRoot(const SystemSettings& settings, FileSystem& fs,
                                   RootFiles* root) {
  PrepareStateFolder(fs, settings.state_dir, settings.MapPath(kOutboxFolder));
  *root = RootFilesOf(fs, settings.state_dir, settings.root);
  return TryLockFile(root->run_lock);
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

// What the run tells monitoring at its end, after its history line: the
// system's log (an export with its counts, the recovered exports) and the
// metrics file (with the send archive's failures, when one is kept). A
// metrics file that cannot be written fails the run.
int ReportRun(const SystemSettings& settings, Clock& clock, FileSystem& fs, int exit_status,
              const FileCounts& files, std::optional<int> archive_failures, size_t journals_before,
              RecordingFrontEnd& front_end, FrontEnd& shown) {
  if (exit_status == kExitSuccess && files.total() > 0) {
    shown.LogEvent(FrontEnd::Event::kExported, "Export run: " + std::to_string(files.total()) +
                                                   " files published (sales " +
                                                   std::to_string(files.sales) + ", products " +
                                                   std::to_string(files.products) + ", stock " +
                                                   std::to_string(files.stock) + ").");
  }
  const size_t journals_after = CountJournals(settings, fs);
  if (journals_after < journals_before) {
    shown.LogEvent(FrontEnd::Event::kRecovered,
                   "Recovered " + std::to_string(journals_before - journals_after) +
                       " interrupted export(s) of an earlier run.");
  }
  if (settings.metrics_file.empty()) return exit_status;
  try {
    StatusReport status = ReadStatus(settings, clock, fs);
    status.archive_failures = archive_failures;
    WriteMetricsFile(settings.metrics_file, status);
  } catch (...) {
    front_end.ShowError(ErrorBoxText(std::current_exception()));
    return kExitFailure;
  }
  return exit_status;
}

}  // namespace

int RunProgram(const SystemSettings& settings, FrontEnd& shown, Clock& clock, FileSystem& fs,
               std::ostream* verbose) {
  const auto started = std::chrono::steady_clock::now();
  const DateTime start = clock.Now();
  RecordingFrontEnd front_end(shown);
  RootFiles root;
  std::unique_ptr<FileLock> run_lock;
  std::optional<RunObjects> run;
  bool running_written = false;
  size_t journals_before = 0;
  const auto record = [&](int exit_status) {
    const FileCounts files = run ? run->report.totals() : FileCounts{};
    std::optional<int> archive_failures;
    if (run && run->archive) archive_failures = run->archive->failures();
    exit_status = RecordRun(fs, root.history, start, std::chrono::steady_clock::now() - started,
                            exit_status, files, front_end);
    if (running_written) RemoveRunInProgress(fs, root.running);
    return ReportRun(settings, clock, fs, exit_status, files, archive_failures, journals_before,
                     front_end, shown);
  };
  try {
    run_lock = LockRoot(settings, fs, &root);
    if (run_lock == nullptr) {
      front_end.ShowError("another run on " + settings.root + " is in progress (run lock " +
                          root.run_lock + "); this run did nothing.");
      return kExitRunInProgress;
    }
    running_written = true;
    WriteRunInProgress(root.running, LocalInstant{start, CurrentUtcOffsetMinutes()});
    journals_before = CountJournals(settings, fs);
    run.emplace(settings, LoadFormatSettings(settings.format_settings_path), clock, fs, front_end,
                verbose, root.run_lock);
    // A stop request from here on ends the run at its next safe point.
    CatchStopRequests();
    RemoveLeftoverTemporaryFiles(fs, settings.state_dir, settings.MapPath(kOutboxFolder),
                                 TemporaryFileTag(root.run_lock));
    if (run->archive) {
      run->archive->CheckOutsideOutbox();
      run->archive->Prune(UnixMilliseconds(NowInstant(clock)));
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
    front_end.ShowError(ErrorBoxText(std::current_exception()));
    failed = true;
  }
  try {
    ExportRun export_run(RunParts{run->connections, run->companies, run->company_settings, run->log,
                                  run->journals, front_end, *run->sales, *run->products,
                                  *run->stock, run->report});
    if (!export_run.Run()) failed = true;
  } catch (...) {
    front_end.ShowError(ErrorBoxText(std::current_exception()));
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
        return StatusCommand(settings, clock, fs, line.json, out, line.max_age_minutes);
      case Command::kRelease:
        return ReleaseCommand(line, settings, fs, front_end, out);
      case Command::kResend:
        return ResendCommand(line, settings, clock, fs, front_end, out);
      default:
        return RunProgram(settings, front_end, clock, fs, line.verbose ? &err : nullptr);
    }
  } catch (...) {
    front_end.ShowError(ErrorBoxText(std::current_exception()));
    return kExitFailure;
  }
}

}  // namespace vorta
