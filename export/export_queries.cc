#include "export/export_queries.h"

#include <string>

namespace vorta {

std::array<const ExportDescription*, 3> ExportDescriptions() {
  return {&SalesExportDescription(), &ProductExportDescription(), &StockExportDescription()};
}

std::unique_ptr<Query> CreateExportQuery(Connection& connection, const ExportQuery& query) {
  return CreateTableQuery(connection, query.sql, query.columns);
}

}  // namespace vorta
