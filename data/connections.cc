/*
 * Sets up the run's connections from the settings, then moves one of them from company to company.
 * The company connection starts with the same text as the company-list one and leaves that
 * database only when ConnectCompany is called. CompanyList is a cursor: call Reopen, check AtEnd
 * before reading a row, then Next; a row's BaseDeDatos is what ConnectCompany takes.
 */
#include "data/connections.h"

#include "db/connection_text.h"

namespace vorta {

Connections::Connections(Database& database, const SystemSettings& settings)
    : settings_(settings),
      company_list_(database.CreateConnection(
          DeclaredConnectionText(settings.MapPath(kPosDefaultDatabase), settings.pos_password))),
      company_(database.CreateConnection(
          DeclaredConnectionText(settings.MapPath(kPosDefaultDatabase), settings.pos_password))),
      data_center_(database.CreateConnection(DeclaredConnectionText(
          settings.MapPath(kDataCenterDatabase), settings.data_center_password))) {}

Connections::~Connections() = default;

void Connections::ConnectCompany(std::string_view base_de_datos) {
  // The text is replaced between Close and Open. company_file_ is set before Open, so if Open
  // throws, it already names the new file.
  company_->Close();
  company_file_ = settings_.CompanyDatabasePath(base_de_datos);
  company_->SetConnectionText(CompanyConnectionText(company_file_, settings_.pos_password));
  company_->Open();
}

namespace {

// Same order as the columns declared in the CompanyList constructor, since Get takes these as
// indexes.
enum CompanyColumn { kEmpId, kEmpEmpresa, kEmpBaseDeDatos, kEmpSincronizar, kEmpSeparada };

}  // namespace

CompanyList::CompanyList(Connection& company_list)
    : companies_(company_list.CreateQuery("select * from tbl_app_Empresas",
                                          {{"Id", ColumnKind::kAutoIncrement},
                                           {"Empresa", ColumnKind::kText, 255},
                                           {"BaseDeDatos", ColumnKind::kText, 255},
                                           {"Sincronizar", ColumnKind::kBoolean},
                                           {"ConfiguracionSeparada", ColumnKind::kBoolean}})) {}

CompanyList::~CompanyList() = default;

void CompanyList::Reopen() { companies_->Reopen(); }

bool CompanyList::AtEnd() const { return companies_->AtEnd(); }

void CompanyList::Next() { companies_->Next(); }

namespace {

// Null and empty text look the same to callers; the returned string is a copy of the row's text.
std::string TextOf(const Value& value) {
  return value.null ? std::string() : std::string(value.text);
}

}  // namespace

std::string CompanyList::BaseDeDatos() const { return TextOf(companies_->Get(kEmpBaseDeDatos)); }

std::string CompanyList::Empresa() const { return TextOf(companies_->Get(kEmpEmpresa)); }

}  // namespace vorta
