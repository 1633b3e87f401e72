// The stock export: the warehouse list (first file only) and every product
// with its total stock and its stock per warehouse. Uses no queue: every run
// sends the whole stock again.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "export/claimed_export.h"
#include "export/document_rows.h"
#include "export/element_table.h"
#include "export/export_queries.h"
#include "export/exports.h"
#include "export/value_text.h"

namespace vorta {
namespace {

using enum ColumnKind;

// QProductos: the product record `P` writes the Id; Existencia goes into the
// total entry; the other columns are only declared.
constexpr std::array kProductColumns = {
    Always("I", "Id", kInteger),
    DeclaredOnly("Nombre", kText, 250),
    DeclaredOnly("Descripcion", kText, 255),
    DeclaredOnly("Costo", kDecimal),
    DeclaredOnly("Precio1", kDecimal),
    DeclaredOnly("Precio2", kDecimal),
    DeclaredOnly("Proveedor", kInteger),
    DeclaredOnly("Existencia", kFloat),
    DeclaredOnly("CodigoDeBarras", kText, 255),
    DeclaredOnly("Familia", kInteger),
    DeclaredOnly("Minimo", kInteger),
    DeclaredOnly("Maximo", kInteger),
    DeclaredOnly("Fraccional", kBoolean),
    DeclaredOnly("Categoria", kInteger),
    DeclaredOnly("TipoProducto", kInteger),
    DeclaredOnly("Unidad", kInteger),
    DeclaredOnly("TiempoResurtido", kInteger),
    DeclaredOnly("Grabable", kBoolean),
    DeclaredOnly("CodigoProveedor", kText, 255),
    DeclaredOnly("Precio3", kDecimal),
    DeclaredOnly("Precio4", kDecimal),
    DeclaredOnly("Precio5", kDecimal),
    DeclaredOnly("ComisionTipo", kInteger),
    DeclaredOnly("ComisionCant", kFloat),
    DeclaredOnly("Sellado", kBoolean),
    DeclaredOnly("Pesado", kBoolean),
    DeclaredOnly("Monedero", kFloat),
    DeclaredOnly("MonederoTipo", kInteger),
    DeclaredOnly("UnidadesPaquete", kFloat),
    DeclaredOnly("Caducidad", kBoolean),
    DeclaredOnly("DatosExtras", kBoolean),
    DeclaredOnly("Ganancia", kFloat),
    DeclaredOnly("IEPS", kFloat),
    DeclaredOnly("PrecioManual", kBoolean),
    DeclaredOnly("Inactivo", kBoolean),
};

constexpr int kProductId = ColumnIndex(kProductColumns, "Id");
constexpr int kProductStock = ColumnIndex(kProductColumns, "Existencia");

// QAlmacenes: the warehouse `A` of the document-level list.
constexpr std::array kWarehouseColumns = {
    Always("I", "Id", kAutoIncrement),
    Always("N", "Almacen", kText, 255),
};

// QExistenciasAlmacenes: a warehouse stock entry `A` of a product.
constexpr std::array kStockEntryColumns = {
    DeclaredOnly("Id", kAutoIncrement),
    DeclaredOnly("Producto", kInteger),
    Always("I", "Almacen", kInteger),
    Always("E", "Existencia", kFloat),
};

constexpr IndexedLookup kStockEntryLookups[] = {
    {"Tbl_App_Existencias",
     {"Producto"},
     "the stock table is read whole once per batch of up to 100 products in every stock export"},
};

constexpr ExportQuery kStockQueries[] = {
    {"QProductos", "select * from Tbl_App_Productos", kProductColumns, {}, ParamKind::kNone, 0, {}},
    {"QAlmacenes",
     "select * from Tbl_App_Almacenes",
     kWarehouseColumns,
     {},
     ParamKind::kNone,
     0,
     {}},
    {"QExistenciasAlmacenes", "select * from Tbl_App_Existencias where Producto in (:prod)",
     kStockEntryColumns, "prod", ParamKind::kIdList, 0, kStockEntryLookups},
};
constexpr const ExportQuery& kProductsQuery = kStockQueries[0];
constexpr const ExportQuery& kWarehousesQuery = kStockQueries[1];
constexpr const ExportQuery& kEntriesQuery = kStockQueries[2];
constexpr int kEntryProduct = ColumnIndex(kStockEntryColumns, "Producto");
// What a read-ahead product keeps beyond its written columns.
constexpr std::array kProductKeys = {kProductId, kProductStock};

// The stock document: the warehouses, then every product, read a block
// ahead, with the stock entries of up to 100 products read with one statement.
class StockDocument final : public RecordSource {
 public:
  explicit StockDocument(const ExportServices& services)
      : texts_(services.texts),
        records_(services.company, kProductsQuery, kProductKeys, kProductId),
        elements_(services.texts),
        warehouses_(CreateExportQuery(services.company, kWarehousesQuery)),
        entries_(services.company, kEntriesQuery, kEntryProduct, elements_) {}

  // Reads every product from the start.
  void Read() { records_.rows.Reopen(); }
  bool AtEnd() const override { return records_.rows.AtEnd(); }
  void SkipRecord() override { records_.rows.Next(); }

  void WriteLeadingBlock(XmlDocument& doc, XmlDocument::Element root) override {
    const XmlDocument::Element almacenes = doc.AddElement(root, "Almacenes");
    warehouses_->Reopen();
    elements_.WriteRows(kWarehouseColumns, *warehouses_, "A", {}, doc, almacenes);
  }

  int WriteRecord(XmlDocument& doc, XmlDocument::Element collection) override {
    const XmlDocument::Element product = doc.AddElement(collection, "P");
    elements_.Write(kProductColumns, records_.rows, doc, product);
    const XmlDocument::Element almacenes = doc.AddElement(product, "Almacenes");
    WriteTotalEntry(doc, doc.AddElement(almacenes, "A"));

    const int64_t id = IntegerValue(records_.rows.Get(kProductId));
    // One statement reads the stock entries of a batch of products.
    if (records_.batch.Due()) entries_.Start(records_.batch.Start(id));
    const int lines = entries_.WriteRows(id, "A", {}, doc, almacenes);
    records_.rows.Next();
    return lines;
  }

 private:
  // The total entry is not counted as a line.
  void WriteTotalEntry(XmlDocument& doc, XmlDocument::Element entry) {
    doc.AddTextElement(entry, "I", "0");
    text_.clear();
    texts_.Append(RowValue(kProductColumns, records_.rows, kProductStock), &text_);
    doc.AddTextElement(entry, "E", text_);
  }

  const ValueTexts& texts_;
  DocumentRecords records_;
  ElementWriter elements_;
  std::unique_ptr<Query> warehouses_;
  ChildRows entries_;
  std::string text_;
};

// The stock export: the stock document, journaled but claiming nothing.
class StockExport final : public Export {
 public:
  explicit StockExport(const ExportServices& services) : services_(services), document_(services) {}

  void Recover() override { RecoverUnclaimedExports(services_); }
  void Run(std::string_view store_code) override {
    if (!services_.settings.SwitchOn(KindInfo(ExportKind::kStock).switch_id)) return;
    document_.Read();
    if (document_.AtEnd()) return;
    RunUnclaimedExport(services_, KindInfo(ExportKind::kStock), document_, store_code);
  }

 private:
  ExportServices services_;
  StockDocument document_;
};

std::unique_ptr<Export> CreateStockExport(const ExportServices& services) {
  return std::make_unique<StockExport>(services);
}

}  // namespace

const ExportDescription& StockExportDescription() {
  static constexpr ExportDescription kDescription{ExportKind::kStock, kStockQueries,
                                                  CreateStockExport};
  return kDescription;
}

}  // namespace vorta
