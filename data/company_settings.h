// Settings of the connected company: rows of tbl_app_Configuracion addressed
// by Id. Every lookup reopens the query, so it sees the current value.
#pragma once

#include <memory>
#include <string>

#include "db/db.h"

namespace vorta {

// The store code, which starts every file name. The switches of the exports
// are in their rows of data/export_kinds.h.
inline constexpr int kStoreCodeSetting = 169;

class CompanySettings {
 public:
  explicit CompanySettings(Connection& company);
  ~CompanySettings();

  // The setting's Valor as text; empty when the row is absent or Valor is null.
  std::string Read(int id);
  // True exactly when the setting's text is "1".
  bool SwitchOn(int id);

 private:
  std::unique_ptr<Query> conf_;
};

}  // namespace vorta
