// The queries of the three exports as data: each query's statement, its one
// parameter, its declared columns (the element table) and the lookups that an
// index should serve. A query of child rows reads them for a batch of records
// at once: its parameter is an IN list of the records' keys, which go into
// the statement's text as integer literals. The exports create their queries from these, and the
// operator's pre-flight check opens the very same ones, so the two cannot
// drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "data/export_kinds.h"
#include "db/db.h"
#include "export/element_table.h"

namespace vorta {

// Columns a query looks rows up by, and what a run pays when no index serves them.
struct IndexedLookup {
  std::string_view table;
  std::array<std::string_view, 2> column_slots;  // the second empty for one column
  std::string_view cost;

  std::span<const std::string_view> columns() const {
    return std::span(column_slots).first(column_slots[1].empty() ? 1 : 2);
  }
};

enum class ParamKind {
  kNone,
  kInteger,
  kText,
  kIdList,  // "in (:name)": the list of keys, written into the text
};

struct ExportQuery {
  std::string_view name;  // the query's name in messages ("QKardex")
  std::string_view sql;
  ElementTable columns;
  std::string_view param;  // its one ":name" parameter, empty for kNone
  ParamKind param_kind;
  int extra_switch;  // opened only when this setting is on as well; 0: always
  std::span<const IndexedLookup> lookups;
};

class Export;
struct ExportServices;

// One export: its kind (data/export_kinds.h: name and switch), its queries,
// the main query first, and what creates it (export/exports.h).
struct ExportDescription {
  ExportKind kind;
  std::span<const ExportQuery> queries;
  std::unique_ptr<Export> (*create)(const ExportServices& services);
};

const ExportDescription& SalesExportDescription();
const ExportDescription& ProductExportDescription();
const ExportDescription& StockExportDescription();

// The exports in the run's order, indexed by ExportKind.
inline std::array<const ExportDescription*, kExportKindCount> ExportDescriptions() {
  return {&SalesExportDescription(), &ProductExportDescription(), &StockExportDescription()};
}

// A key no row carries: what an IN list or an Id parameter holds when its
// query is opened only to bind its columns.
inline constexpr int64_t kNoRowKey = -2147483647 - 1;

// The lookups of the queue's claim, read-back and delete (tbl_web_acciones by
// Tabla and Status) and of each read-back's join to its data table.
inline constexpr IndexedLookup kQueueLookup{
    "tbl_web_acciones",
    {"Tabla", "Status"},
    "each claim, read-back and delete of the queue reads the whole queue table"};

}  // namespace vorta
