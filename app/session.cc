#include "app/session.h"

#include "app/database_layer.h"

namespace vorta {

Session::Session(const SystemSettings& settings)
    : database(CreateDatabaseLayer(settings)),
      connections(*database, settings),
      companies(connections.company_list()),
      company_settings(connections.company()) {}

Switches ReadSwitches(CompanySettings& settings) {
  Switches switches;
  switches.sales = settings.SwitchOn(kSalesSwitch);
  switches.lines = settings.SwitchOn(kMovementLinesSwitch);
  switches.products = settings.SwitchOn(kProductsSwitch);
  switches.stock = settings.SwitchOn(kStockSwitch);
  return switches;
}

bool SwitchOn(const Switches& switches, int id) {
  switch (id) {
    case kSalesSwitch:
      return switches.sales;
    case kMovementLinesSwitch:
      return switches.lines;
    case kProductsSwitch:
      return switches.products;
    case kStockSwitch:
      return switches.stock;
    default:
      return false;
  }
}

}  // namespace vorta
