#include "export/export_queries.h"

#include <string>

#include "base/error.h"

namespace vorta {

std::array<const ExportDescription*, kExportKindCount> ExportDescriptions() {
  return {&SalesExportDescription(), &ProductExportDescription(), &StockExportDescription()};
}

std::unique_ptr<Query> CreateExportQuery(Connection& connection, const ExportQuery& query) {
  if (query.param_kind == ParamKind::kIdList) {
    const std::array keys{kNoRowKey};
    return CreateExportQuery(connection, query, keys);
  }
  return CreateTableQuery(connection, query.sql, query.columns);
}

std::string IdListSql(const ExportQuery& query, std::span<const int64_t> keys) {
  const std::string marker = ":" + std::string(query.param);
  const size_t at = query.sql.find(marker);
  if (query.param_kind != ParamKind::kIdList || at == std::string_view::npos || keys.empty()) {
    throw Error(std::string(query.name) + ": no key list for " + marker);
  }
  std::string sql(query.sql.substr(0, at));
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += std::to_string(keys[i]);
  }
  sql += query.sql.substr(at + marker.size());
  return sql;
}

std::unique_ptr<Query> CreateExportQuery(Connection& connection, const ExportQuery& query,
                                         std::span<const int64_t> keys) {
  return CreateTableQuery(connection, IdListSql(query, keys), query.columns);
}

}  // namespace vorta
