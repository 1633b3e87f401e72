#include "app/export_run.h"

#include <exception>
#include <string>

#include "app/error_report.h"
#include "base/error.h"
#include "data/outbox_file.h"
#include "platform/stop_signal.h"

namespace vorta {

bool ExportRun::Run() {
  parts_.companies.Reopen();
  for (; !parts_.companies.AtEnd(); parts_.companies.Next()) {
    StopIfRequested();
    const std::string base_de_datos = parts_.companies.BaseDeDatos();
    try {
      if (CompanyTurn()) continue;
    } catch (...) {
      ReportPublished();
      // A stop request is no failure of the company.
      if (StopRequest().empty()) parts_.report.CompanyFailed(base_de_datos);
      throw;
    }
    parts_.report.CompanyFailed(base_de_datos);
    return false;
  }
  return true;
}

bool ExportRun::CompanyTurn() {
  const std::string base_de_datos = parts_.companies.BaseDeDatos();
  try {
    parts_.connections.ConnectCompany(base_de_datos);
  } catch (const ConnectionError&) {
    // A connection whose wait for a lock a stop request ended is the stop.
    StopIfRequested();
    // The only failure the run handles itself: tell the user, log it, stop.
    // Any other failure here takes the standard error path. The fixed
    // message is followed by the database and the reason, which the run
    // history keeps.
    parts_.front_end.ShowMessage(kConnectionFailureMessage);
    parts_.front_end.ShowError(ErrorBoxText(std::current_exception()));
    parts_.log.Append(" -- No ha sido posible accesar la base de datos " + base_de_datos +
                      " por favor contacta a soporte!");
    return false;
  }
  parts_.report.BeginCompany(base_de_datos);
  // Before its new claims: the rows of claims that ended early go back to
  // waiting (this run's claims take them) or, when published, away.
  parts_.journals.SetDatabase(parts_.connections.company_file());
  parts_.journals.RemoveEndedAsides();
  for (Export* recovered : parts_.exports) {
    recovered->Recover();
    ReportPublished();
  }
  const std::string store_code = parts_.settings.Read(kStoreCodeSetting);
  // Refused before any export claims rows: the store code starts every file name.
  CheckStoreCode(store_code);
  for (Export* exported : parts_.exports) {
    StopIfRequested();
    exported->Run(store_code);
    ReportPublished();
  }
  parts_.report.EndCompany();
  return true;
}

void ExportRun::ReportPublished() { parts_.report.Published(parts_.batches.TakePublished()); }

}  // namespace vorta
