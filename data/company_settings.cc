/*
 * Read runs one parameterised query and turns a missing row or a null Valor into empty text, so
 * SwitchOn reports both as off.
 */
#include "data/company_settings.h"

namespace vorta {
namespace {

// Indexes passed to Get, in the order the constructor declares the columns; change both together.
enum ConfColumn { kConfId, kConfNombre, kConfValor };

}  // namespace

CompanySettings::CompanySettings(Connection& company)
    : conf_(company.CreateQuery("select * from tbl_app_Configuracion where Id = :Id",
                                {{"Id", ColumnKind::kAutoIncrement},
                                 {"Nombre", ColumnKind::kText, 50},
                                 {"Valor", ColumnKind::kText, 250}})) {}

CompanySettings::~CompanySettings() = default;

std::string CompanySettings::Read(int id) {
  conf_->Reopen({{"Id", int64_t{id}}});
  if (conf_->AtEnd()) return std::string();
  const Value valor = conf_->Get(kConfValor);
  return valor.null ? std::string() : std::string(valor.text);
}

bool CompanySettings::SwitchOn(int id) { return Read(id) == "1"; }

}  // namespace vorta
