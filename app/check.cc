#include "app/check.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <utility>

#include "app/command_databases.h"
#include "app/error_report.h"
#include "app/json_writer.h"
#include "app/monitoring.h"
#include "base/error.h"
#include "data/activity_log.h"
#include "data/claim_journal.h"
#include "data/outbox_file.h"
#include "data/queue.h"
#include "data/state_folder.h"
#include "export/batch_writer.h"
#include "export/document_rows.h"
#include "export/export_queries.h"
#include "export/recovery.h"
#include "export/send_archive.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/locale_source.h"

namespace vorta {
namespace {

// A parameter value that selects no row, for opening a query only to bind its
// columns: a claim stamp no run takes (all zeros: day 00). An Id parameter
// takes kNoRowKey.
std::string NoClaimStatus() { return ClaimedStatus(std::string(kClaimStampSize, '0')); }

// What the driver facts read: the queue read-back's join (its two Id columns
// clash; no row is needed for the names) and a sale's currency and date; in
// the data center, the log joined to itself.
constexpr std::string_view kCompanyJoinProbe =
    "select B.*, A.* from tbl_web_acciones as A left join Tbl_App_Saldos as B on A.Id = B.Id "
    "where 1 = 0";
constexpr std::string_view kCompanyValueProbe = "select top 1 Total, Fecha from Tbl_App_Saldos";
constexpr std::string_view kLogJoinProbe =
    "select B.*, A.* from tbl_app_log as A, tbl_app_log as B where 1 = 0";

std::string_view ResultName(CheckResult result) {
  switch (result) {
    case CheckResult::kOk:
      return "ok";
    case CheckResult::kUnknown:
      return "unknown";
    case CheckResult::kWarning:
      return "warning";
    case CheckResult::kError:
      return "error";
  }
  return "error";
}

std::string FailureText() { return ErrorBoxText(std::current_exception()); }

std::string ColumnList(std::span<const std::string_view> columns) {
  std::string list;
  for (std::string_view column : columns) {
    if (!list.empty()) list += ", ";
    list += column;
  }
  return list;
}

// The CREATE INDEX that serves `lookup`, in SQL every engine of the system accepts.
std::string CreateIndexStatement(const IndexedLookup& lookup) {
  std::string name = "IX_" + std::string(lookup.table);
  for (std::string_view column : lookup.columns()) name += "_" + std::string(column);
  return "CREATE INDEX " + name + " ON " + std::string(lookup.table) + " (" +
         ColumnList(lookup.columns()) + ");";
}

class Checker {
 public:
  Checker(const SystemSettings& settings, Clock& clock, FileSystem& fs)
      : settings_(settings), clock_(clock), fs_(fs) {}

  CheckReport Run() && {
    CheckFormatSettings();
    std::unique_ptr<CommandDatabases> databases;
    const bool layer = Try("database_layer", settings_.database_layer, "is a database layer",
                           [&] { databases = std::make_unique<CommandDatabases>(settings_); });
    CheckOutbox();
    CheckArchive();
    CheckStateFolder();
    CheckRunLock();
    if (!layer) return std::move(report_);
    CheckDataCenter(*databases);
    CheckCompanies(*databases);
    return std::move(report_);
  }

 private:
  CheckItem& Add(std::string check, std::string subject, CheckResult result, std::string message) {
    report_.items.push_back(
        CheckItem{std::move(check), company_, std::move(subject), result, std::move(message), {}});
    return report_.items.back();
  }

  // Runs `step`: an ok item with `ok_message`, or an error item with the
  // failure's message. Returns whether the step succeeded.
  bool Try(std::string_view check, std::string_view subject, std::string_view ok_message,
           const std::function<void()>& step) {
    try {
      step();
    } catch (...) {
      Add(std::string(check), std::string(subject), CheckResult::kError, FailureText());
      return false;
    }
    Add(std::string(check), std::string(subject), CheckResult::kOk, std::string(ok_message));
    return true;
  }

  void CheckFormatSettings() {
    const std::string& path = settings_.format_settings_path;
    Try("format_settings", path.empty() ? "locale" : path, "load",
        [&] { LoadFormatSettings(path); });
  }

  // The folder exists and takes a file: a temporary file (a name the sync
  // program never picks up) is created and removed again.
  void ProbeFolder(const std::string& folder) {
    fs_.CheckFolder(folder);
    std::string temp;
    auto file = fs_.CreateTempFile(folder, &temp);
    file->Close();
    fs_.Remove(temp);
  }

  void CheckOutbox() {
    const std::string outbox = settings_.MapPath(kOutboxFolder);
    Try("outbox", outbox, "exists and accepts a file", [&] { ProbeFolder(outbox); });
  }

  // The send archive, when kept: inside the outbox the run refuses to start;
  // a folder that takes no file only costs the archive (a warning).
  void CheckArchive() {
    const std::string& archive = settings_.archive_dir;
    if (archive.empty()) return;
    if (!Try("archive", archive, "outside the outbox",
             [&] { CheckArchiveOutsideOutbox(fs_, archive, settings_.MapPath(kOutboxFolder)); })) {
      return;
    }
    try {
      ProbeFolder(archive);
      report_.items.back().message = "outside the outbox; exists and accepts a file";
    } catch (...) {
      report_.items.back().result = CheckResult::kWarning;
      report_.items.back().message =
          FailureText() + " (the run exports, but keeps no file in the archive)";
    }
  }

  // The state folder takes a file (the run lock, journals, run history), and
  // every journal in it reads: a damaged one stops the recovery of its
  // company's claims. A missing folder is made by the next run.
  void CheckStateFolder() {
    const std::string& state_dir = settings_.state_dir;
    if (!fs_.Exists(state_dir)) {
      Add("state_folder", state_dir, CheckResult::kOk, "missing; the next run creates it");
      return;
    }
    if (!Try("state_folder", state_dir, "accepts a file", [&] { ProbeFolder(state_dir); })) {
      return;
    }
    size_t journals = 0;
    const bool read = Try("journals", state_dir, "read", [&] {
      journals_ = ReadJournals();
      journals = journals_->journals.size();
    });
    if (read) {
      report_.items.back().message = std::to_string(journals) +
                                     (journals == 1 ? " journal reads" : " journals read") +
                                     (journals > 0 ? " (the next run recovers their claims)" : "");
    }
  }

  // A run holding the root's run lock longer than a run takes hangs: every
  // later run ends at once with exit status 75 until it ends.
  void CheckRunLock() {
    const MonitoringFacts facts = ReadMonitoringFacts(settings_, clock_, fs_, {});
    const std::string subject = "run lock of " + settings_.root;
    if (!facts.run_in_progress_error.empty()) {
      Add("run_lock", subject, CheckResult::kError, facts.run_in_progress_error);
    } else if (!facts.run_in_progress) {
      Add("run_lock", subject, CheckResult::kOk, "no run holds it");
    } else {
      const RunInProgress& run = *facts.run_in_progress;
      std::string message = "held by the run of process " + std::to_string(run.pid) + " since " +
                            DisplayTime(run.start) + " (" + SpanText(run.age_seconds) + ")";
      if (run.longer_than_a_run) {
        message += ": longer than a run takes (" + SpanText(kLongestRunSeconds) +
                   "); it may hang, and the next runs end with exit status 75 until it ends";
      }
      Add("run_lock", subject, run.longer_than_a_run ? CheckResult::kError : CheckResult::kOk,
          message);
    }
  }

  void CheckDataCenter(CommandDatabases& databases) {
    const std::string path = settings_.MapPath(kDataCenterDatabase);
    Connection& data_center = databases.connections.data_center();
    if (!Try("data_center", path, "opens", [&] { data_center.Open(); })) return;
    CheckDriver(data_center, {kLogJoinProbe, {}});
    // The log's own query and columns; then a delete that matches no row, which
    // a read-only file or table refuses and which changes nothing.
    Try("log_table", "tbl_app_log", "opens with its columns and takes a write", [&] {
      auto log = data_center.CreateQuery(
          "select top 1 * from tbl_app_log",
          {{"Id", ColumnKind::kAutoIncrement}, {"Desc", ColumnKind::kText, kLogTextSize}});
      log->Open();
      log->Close();
      data_center.Execute("delete from tbl_app_log where 1 = 0");
    });
    CheckJournalEvidence(data_center);
  }

  // Every journal in the state folder as it reads now, and the names of the
  // files they record. One that its run removes meanwhile is left out.
  struct JournalSnapshot {
    std::vector<JournalContents> journals;
    std::set<std::string> recorded;
  };
  JournalSnapshot ReadJournals() {
    JournalSnapshot snapshot;
    for (const std::string& path : ListAllJournals(fs_, settings_.state_dir)) {
      if (std::optional<JournalContents> journal = ReadJournalIfPresent(fs_, path)) {
        for (const JournalFile& file : journal->files) snapshot.recorded.insert(file.name);
        snapshot.journals.push_back(std::move(*journal));
      }
    }
    return snapshot;
  }

  // A journal that lost records (cut, or damaged in its last record) would
  // have rows of its published files requeued: the next run refuses to
  // recover it when the outbox or the log holds a file of its claim that it
  // does not record, and so does the check.
  void CheckJournalEvidence(Connection& data_center) {
    // The journals as the state folder's item read them, or read now when
    // that item stopped before reading (its probe file refused).
    JournalSnapshot snapshot;
    try {
      if (!fs_.Exists(settings_.state_dir)) return;
      snapshot = journals_ ? *journals_ : ReadJournals();
    } catch (...) {
      return;  // the journals item reports it
    }
    // Only this root's journals: their log mark is this data center's.
    std::string run_lock;
    try {
      run_lock = RootFilesOf(fs_, settings_.state_dir, settings_.root).run_lock;
    } catch (...) {
      return;
    }
    const DateTimePattern prefix(kLogPrefixPattern, FormatSettings{});
    ActivityLog log(data_center, clock_, prefix);
    for (const JournalContents& journal : snapshot.journals) {
      // A stock journal carries no rows.
      if (!journal.header.claim || journal.header.run_lock != run_lock) continue;
      bool in_progress = false;
      if (Try("journal", journal.path, "agrees with the outbox and the log",
              [&] { in_progress = !CheckEvidenceOf(log, journal, snapshot); }) &&
          in_progress) {
        report_.items.back().message = "in progress: a run is writing it";
      }
    }
  }

  // A run that writes the journal meanwhile (its own claim, or a recovery)
  // records each file before the file reaches the outbox or the log, and
  // removes the journal once its claim has ended: a file found beyond the
  // journal as read is then in it as read again, or the journal is gone. Only
  // a journal that reads the same again, with every journal's files the same,
  // is cut or damaged. Returns false when the journal kept changing (a run is
  // writing it), true when it agrees or has gone; throws when it is cut or
  // damaged.
  bool CheckEvidenceOf(ActivityLog& log, JournalContents journal, JournalSnapshot snapshot) {
    constexpr int kReads = 5;
    for (int read = 1;; ++read) {
      try {
        CheckNothingBeyondJournal(fs_, log, journal, *journal.header.claim, settings_.state_dir,
                                  snapshot.recorded);
        return true;
      } catch (const Error&) {
        JournalSnapshot again = ReadJournals();
        const auto now =
            std::find_if(again.journals.begin(), again.journals.end(),
                         [&](const JournalContents& other) { return other.path == journal.path; });
        if (now == again.journals.end()) return true;  // its run ended the claim meanwhile
        if (now->whole_size == journal.whole_size && again.recorded == snapshot.recorded) throw;
        if (read == kReads) return false;
        journal = *now;
        snapshot = std::move(again);
      }
    }
  }

  void CheckCompanies(CommandDatabases& databases) {
    const std::string list_path = settings_.MapPath(kPosDefaultDatabase);
    if (!Try("company_list", list_path, "opens", [&] { databases.companies.Reopen(); })) return;
    for (; !databases.companies.AtEnd(); databases.companies.Next()) {
      company_ = databases.companies.BaseDeDatos();
      CheckCompany(databases);
    }
    company_.reset();
  }

  void CheckCompany(CommandDatabases& databases) {
    const std::string path = settings_.CompanyDatabasePath(*company_);
    if (!Try("company_database", path, "opens",
             [&] { databases.connections.ConnectCompany(*company_); })) {
      return;
    }
    CheckDriver(databases.connections.company(), {kCompanyJoinProbe, kCompanyValueProbe});
    std::string store_code;
    Switches switches;
    if (!Try("settings", "tbl_app_Configuracion", "opens with its columns", [&] {
          store_code = databases.company_settings.Read(kStoreCodeSetting);
          switches = ReadSwitches(databases.company_settings);
        })) {
      return;
    }
    if (Try("store_code", store_code, "makes file names", [&] { CheckStoreCode(store_code); }) &&
        store_code.empty()) {
      // The run works, but the data center cannot tie the files to a store.
      report_.items.back().result = CheckResult::kWarning;
      report_.items.back().message =
          "empty (setting 169): the company's files start with \"_\", which the data center "
          "cannot tie to a store";
    }
    Add("switches", SwitchIds(), CheckResult::kOk, SwitchesText(switches));
    std::set<std::string> lookups_seen;
    for (const ExportDescription* description : ExportDescriptions()) {
      if (!switches.on[description->kind]) continue;
      for (const ExportQuery& query : description->queries) {
        if (query.extra_switch != 0 && !SwitchOn(switches, query.extra_switch)) continue;
        CheckQuery(databases.connections.company(), query);
        for (const IndexedLookup& lookup : query.lookups) {
          const std::string statement = CreateIndexStatement(lookup);
          if (lookups_seen.insert(statement).second)
            CheckIndex(databases.connections.company(), lookup);
        }
      }
    }
  }

  // Opens the query as the export does, with a parameter value that selects
  // nothing, so its statement and every declared column and kind are bound.
  void CheckQuery(Connection& company, const ExportQuery& query) {
    Try("query", query.name, "opens with its declared columns and kinds", [&] {
      auto opened = CreateExportQuery(company, query);
      if (query.param_kind == ParamKind::kText) opened->SetParam(query.param, NoClaimStatus());
      if (query.param_kind == ParamKind::kInteger) opened->SetParam(query.param, kNoRowKey);
      opened->Open();
      opened->Close();
    });
  }

  // How the database's driver behaves (its names for a join's clashing
  // columns, its decimal and date-time text...): told, never judged.
  void CheckDriver(Connection& connection, const DriverProbe& probe) {
    try {
      for (const DriverFact& fact : connection.DriverFacts(probe)) {
        Add("driver", fact.name, CheckResult::kOk, fact.value);
      }
    } catch (...) {
      Add("driver", "facts", CheckResult::kUnknown, FailureText());
    }
  }

  void CheckIndex(Connection& company, const IndexedLookup& lookup) {
    const std::string subject =
        std::string(lookup.table) + " (" + ColumnList(lookup.columns()) + ")";
    IndexState state = IndexState::kUnknown;
    try {
      state = company.FindIndex(lookup.table, lookup.columns());
    } catch (...) {
      Add("index", subject, CheckResult::kUnknown, FailureText());
      return;
    }
    if (state == IndexState::kPresent) {
      Add("index", subject, CheckResult::kOk, "indexed");
    } else if (state == IndexState::kUnknown) {
      Add("index", subject, CheckResult::kUnknown, "the database layer cannot tell");
    } else {
      Add("index", subject, CheckResult::kWarning, "no index: " + std::string(lookup.cost))
          .statement = CreateIndexStatement(lookup);
    }
  }

  const SystemSettings& settings_;
  Clock& clock_;
  FileSystem& fs_;
  CheckReport report_;
  std::optional<JournalSnapshot> journals_;  // as CheckStateFolder read them
  std::optional<std::string> company_;       // BaseDeDatos of the company being checked
};

size_t Count(const CheckReport& report, CheckResult result) {
  size_t count = 0;
  for (const CheckItem& item : report.items) count += item.result == result;
  return count;
}

}  // namespace

bool CheckReport::RunWouldWork() const { return Count(*this, CheckResult::kError) == 0; }

CheckReport RunCheck(const SystemSettings& settings, Clock& clock, FileSystem& fs) {
  return Checker(settings, clock, fs).Run();
}

void WriteCheckText(const CheckReport& report, std::ostream& out) {
  for (const CheckItem& item : report.items) {
    std::string result(ResultName(item.result));
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out << result << std::string(8 - result.size(), ' ');
    if (item.company) out << "[" << *item.company << "] ";
    out << item.check << " " << item.subject << ": " << item.message << "\n";
    if (!item.statement.empty()) out << "        add it with: " << item.statement << "\n";
  }
  const size_t errors = Count(report, CheckResult::kError);
  const size_t warnings = Count(report, CheckResult::kWarning);
  out << errors << (errors == 1 ? " error, " : " errors, ") << warnings
      << (warnings == 1 ? " warning: " : " warnings: ")
      << (errors == 0 ? "the next run would work\n" : "the next run would fail\n");
}

std::string CheckJson(const CheckReport& report) {
  JsonWriter json;
  json.BeginObject();
  json.Field("version", 1);
  json.Field("ok", report.RunWouldWork());
  json.Field("errors", static_cast<int64_t>(Count(report, CheckResult::kError)));
  json.Field("warnings", static_cast<int64_t>(Count(report, CheckResult::kWarning)));
  json.Key("checks");
  json.BeginArray();
  for (const CheckItem& item : report.items) {
    json.BeginObject();
    json.Field("check", item.check);
    json.Field("company", item.company);
    json.Field("subject", item.subject);
    json.Field("result", ResultName(item.result));
    json.Field("message", item.message);
    json.Field("statement", item.statement.empty() ? std::optional<std::string>()
                                                   : std::optional<std::string>(item.statement));
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.Finish();
}

int CheckCommand(const SystemSettings& settings, Clock& clock, FileSystem& fs, bool json,
                 std::ostream& out) {
  const CheckReport report = RunCheck(settings, clock, fs);
  if (json) {
    out << CheckJson(report);
  } else {
    WriteCheckText(report, out);
  }
  return report.RunWouldWork() ? 0 : 1;
}

}  // namespace vorta
