#include "app/program.h"

#include <exception>
#include <optional>

#include "app/check.h"
#include "app/database_layer.h"
#include "app/error_report.h"
#include "app/export_run.h"
#include "app/run_report.h"
#include "app/status.h"
#include "base/date_time_format.h"
#include "base/format_settings.h"
#include "data/activity_log.h"
#include "data/company_settings.h"
#include "data/connections.h"
#include "data/queue.h"
#include "export/batch_writer.h"
#include "export/exports.h"
#include "export/value_text.h"
#include "platform/file_system.h"
#include "platform/locale_source.h"

namespace vorta {
namespace {

// Everything the run owns for the life of the process, built in dependency order.
struct RunObjects {
  RunObjects(const SystemSettings& settings, FormatSettings format_settings, Clock& clock_ref,
             std::ostream* verbose)
      : report(verbose),
        format(std::move(format_settings)),
        stamp_pattern(kStampPattern, format),
        log_prefix_pattern(kLogPrefixPattern, format),
        texts(format),
        database(CreateDatabaseLayer(settings)),
        connections(*database, settings),
        companies(connections.company_list()),
        company_settings(connections.company()),
        log(connections.data_center(), clock_ref, log_prefix_pattern),
        queue(connections.company(), clock_ref, stamp_pattern),
        file_system(report.Watch(CreateFileSystem())),
        batches(*file_system, clock_ref, log, stamp_pattern, settings.MapPath(kOutboxFolder)),
        services{connections.company(), company_settings, queue, batches, texts},
        sales(CreateSalesExport(services)),
        products(CreateProductExport(services)),
        stock(CreateStockExport(services)) {}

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
  std::unique_ptr<FileSystem> file_system;
  BatchWriter batches;
  ExportServices services;
  std::unique_ptr<Export> sales;
  std::unique_ptr<Export> products;
  std::unique_ptr<Export> stock;
};

}  // namespace

int RunProgram(const SystemSettings& settings, FrontEnd& front_end, Clock& clock,
               std::ostream* verbose) {
  std::optional<RunObjects> run;
  try {
    run.emplace(settings, LoadFormatSettings(settings.format_settings_path), clock, verbose);
  } catch (...) {
    front_end.ShowError(ErrorBoxText(std::current_exception()));
    return kExitFailure;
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
                                  front_end, *run->sales, *run->products, *run->stock,
                                  run->report});
    if (!export_run.Run()) failed = true;
  } catch (...) {
    front_end.ShowError(ErrorBoxText(std::current_exception()));
    failed = true;
  }
  return failed ? kExitFailure : kExitSuccess;
}

int RunCommand(const CommandLine& line, const SystemSettings& settings, FrontEnd& front_end,
               Clock& clock, std::ostream& out, std::ostream& err) {
  try {
    switch (line.command) {
      case Command::kCheck:
        return CheckCommand(settings, line.json, out);
      case Command::kStatus:
        return StatusCommand(settings, clock, line.json, out);
      default:
        return RunProgram(settings, front_end, clock, line.verbose ? &err : nullptr);
    }
  } catch (...) {
    front_end.ShowError(ErrorBoxText(std::current_exception()));
    return kExitFailure;
  }
}

}  // namespace vorta
