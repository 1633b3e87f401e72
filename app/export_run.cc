#include "app/export_run.h"

#include <string>

#include "base/error.h"

namespace vorta {

bool ExportRun::Run() {
  parts_.companies.Reopen();
  for (; !parts_.companies.AtEnd(); parts_.companies.Next()) {
    if (!CompanyTurn()) return false;
  }
  return true;
}

bool ExportRun::CompanyTurn() {
  const std::string base_de_datos = parts_.companies.BaseDeDatos();
  try {
    parts_.connections.ConnectCompany(base_de_datos);
  } catch (const ConnectionError&) {
    // The only failure the run handles itself: tell the user, log it, stop.
    // Any other failure here takes the standard error path.
    parts_.front_end.ShowMessage(kConnectionFailureMessage);
    parts_.log.Append(" -- No ha sido posible accesar la base de datos " + base_de_datos +
                      " por favor contacta a soporte!");
    return false;
  }
  parts_.report.BeginCompany(base_de_datos);
  const std::string store_code = parts_.settings.Read(kStoreCodeSetting);
  // Refused before any export claims rows: the store code starts every file name.
  CheckStoreCode(store_code);
  parts_.sales.Run(store_code);
  parts_.products.Run(store_code);
  parts_.stock.Run(store_code);
  parts_.report.EndCompany();
  return true;
}

}  // namespace vorta
