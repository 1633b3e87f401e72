// The export kinds, one row each: every fact that tells one kind from another
// outside its document and its queries. Whatever is counted, switched, named
// or listed per kind (queue, journals, file names, run report, metrics,
// status) loops over kExportKinds or indexes a PerKind by ExportKind. A kind
// with a Tabla value is a claimed one: its rows wait in the pending-action
// queue (data/queue.h); the others claim nothing and export everything.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vorta {

// The kinds in the order of kExportKinds.
enum class ExportKind { kSales, kProducts, kStock };

struct ExportKindInfo {
  ExportKind kind;
  // As the operator's commands, the metrics, the run history and the run's
  // summaries name it ("sales").
  std::string_view name;
  // Its Tabla value in the queue, also the data table its read-back joins
  // (ReadBackSql, data/queue.h); empty for a kind that claims nothing.
  std::string_view table;
  int switch_id;                // the company setting that turns the export on
  std::string_view file_infix;  // between store code and file stamp in its file names
  std::string_view type_text;   // Datos/T of its documents
  std::string_view collection;  // the element that holds the records
  int batch_limit;              // a file is closed past this many lines
  // A setting that turns on a part of the export, as the operator's commands
  // name it, and its id; 0: none.
  std::string_view part_switch_name = {};
  int part_switch_id = 0;

  // Whether its rows are claimed from the queue.
  constexpr bool claimed() const { return !table.empty(); }
};

// One row per kind, in the order the exports run and every list names them:
// kind, name, Tabla, switch, file infix, type text, collection, batch limit,
// part switch.
inline constexpr ExportKindInfo kExportKinds[] = {
    {ExportKind::kSales, "sales", "Tbl_App_Saldos", 168, "_QOLT_Saldos_", "Saldo", "Saldos", 200,
     "lines", 172},
    {ExportKind::kProducts, "products", "Tbl_App_Productos", 170, "_QOLT_Productos_", "Producto",
     "Productos", 200},
    {ExportKind::kStock, "stock", {}, 171, "_QOLT_Existencias_", "Existencia", "Existencias", 600},
};
inline constexpr size_t kExportKindCount = std::size(kExportKinds);

constexpr size_t KindIndex(ExportKind kind) { return static_cast<size_t>(kind); }

// The row of `kind`.
constexpr const ExportKindInfo& KindInfo(ExportKind kind) { return kExportKinds[KindIndex(kind)]; }

// The claimed kind whose Tabla value is `table`; none for any other table.
constexpr std::optional<ExportKind> KindOfTable(std::string_view table) {
  for (const ExportKindInfo& info : kExportKinds) {
    if (info.claimed() && info.table == table) return info.kind;
  }
  return std::nullopt;
}

// One value per kind, indexed by ExportKind.
template <typename T>
struct PerKind {
  std::array<T, kExportKindCount> values{};

  T& operator[](ExportKind kind) { return values[KindIndex(kind)]; }
  const T& operator[](ExportKind kind) const { return values[KindIndex(kind)]; }
  bool operator==(const PerKind&) const = default;
};

namespace export_kinds_internal {
constexpr bool RowsInEnumOrder() {
  for (size_t i = 0; i < kExportKindCount; ++i) {
    if (KindIndex(kExportKinds[i].kind) != i) return false;
  }
  return true;
}
}  // namespace export_kinds_internal
static_assert(export_kinds_internal::RowsInEnumOrder(), "kExportKinds is indexed by ExportKind");

}  // namespace vorta
