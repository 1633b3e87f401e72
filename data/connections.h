// The three connections of a run and the company list: the company-list
// connection on the default point-of-sale database, the company connection
// (re-pointed at each company's database) and the data-center connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/db.h"
#include "platform/system_settings.h"

namespace vorta {

class Connections {
 public:
  // Creates the connections of `database` with their declared texts; opens
  // nothing. REQUIRES: `settings` outlives the connections.
  Connections(Database& database, const SystemSettings& settings);
  ~Connections();

  Connection& company_list() { return *company_list_; }
  Connection& company() { return *company_; }
  Connection& data_center() { return *data_center_; }

  // Closes the company connection, points it at the company's database
  // (`base_de_datos` as stored in the company list) and opens it.
  void ConnectCompany(std::string_view base_de_datos);
  // The file of the company database last connected.
  const std::string& company_file() const { return company_file_; }

 private:
  const SystemSettings& settings_;
  std::unique_ptr<Connection> company_list_;
  std::unique_ptr<Connection> company_;
  std::unique_ptr<Connection> data_center_;
  std::string company_file_;
};

// The company list tbl_app_Empresas, read afresh at the start of each run.
class CompanyList {
 public:
  explicit CompanyList(Connection& company_list);
  ~CompanyList();

  void Reopen();
  bool AtEnd() const;
  void Next();
  // The current row's BaseDeDatos as stored (empty for null).
  std::string BaseDeDatos() const;
  // The current row's Empresa, the company's name (empty for null); the run
  // never reads it, the operator's commands show it.
  std::string Empresa() const;

 private:
  std::unique_ptr<Query> companies_;
};

}  // namespace vorta
