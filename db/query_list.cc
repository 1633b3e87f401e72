#include "db/query_list.h"

namespace vorta {

std::string QueryName(const std::vector<TableRef>& tables) {
  std::string name;
  for (const TableRef& table : tables) {
    if (!name.empty()) name += ", ";
    name += table.table.empty() ? "(subquery)" : table.table;
  }
  return name.empty() ? "query" : name;
}

}  // namespace vorta
