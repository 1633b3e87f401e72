// The product catalogue export: the families (first file only) and the queued
// products, each with its component lines (type 3) and sub-product lines,
// claimed from the queue and retired after the export's last file.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/claimed_export.h"
#include "export/document_rows.h"
#include "export/element_table.h"
#include "export/export_queries.h"
#include "export/exports.h"
#include "export/value_text.h"

namespace vorta {
namespace {

using enum ColumnKind;

// QAccionesProductos: the product record `P`, then the columns it only declares.
constexpr std::array kProductColumns = {
    Always("Accion", "Accion", kText, 255),
    IfNotEmpty("I", "A.Id", kInteger),
    IfNotEmpty("N", "Nombre", kText, 250),
    IfNotEmpty("De", "Descripcion", kText, 255),
    IfNotEmpty("C", "Costo", kDecimal),
    IfNotEmpty("P1", "Precio1", kDecimal),
    IfNotEmpty("P2", "Precio2", kDecimal),
    IfNotEmpty("P3", "Precio3", kDecimal),
    IfNotEmpty("P4", "Precio4", kDecimal),
    IfNotEmpty("P5", "Precio5", kDecimal),
    IfNotEmpty("Pr", "Proveedor", kInteger),
    IfNotEmpty("Ex", "Existencia", kFloat),
    IfNotEmpty("Cb", "CodigoDeBarras", kText, 255),
    IfNotEmpty("F", "Familia", kInteger),
    IfNotEmpty("M", "Minimo", kInteger),
    IfNotEmpty("Ma", "Maximo", kInteger),
    IfNotEmpty("Fr", "Fraccional", kBoolean),
    IfNotEmpty("Ca", "Categoria", kInteger),
    IfNotEmpty("T", "TipoProducto", kInteger),
    IfNotEmpty("U", "Unidad", kInteger),
    IfNotEmpty("Tr", "TiempoResurtido", kInteger),
    IfNotEmpty("G", "Grabable", kBoolean),
    IfNotEmpty("Cp", "CodigoProveedor", kText, 255),
    IfNotEmpty("Ct", "ComisionTipo", kInteger),
    IfNotEmpty("Cc", "ComisionCant", kFloat),
    IfNotEmpty("S", "Sellado", kBoolean),
    IfNotEmpty("Ps", "Pesado", kBoolean),
    IfNotEmpty("Mn", "Monedero", kFloat),
    IfNotEmpty("Mt", "MonederoTipo", kInteger),
    IfNotEmpty("Up", "UnidadesPaquete", kFloat),
    IfNotEmpty("Cd", "Caducidad", kBoolean),
    IfNotEmpty("D", "DatosExtras", kBoolean),
    IfNotEmpty("Ga", "Ganancia", kFloat),
    IfNotEmpty("Ie", "IEPS", kFloat),
    IfNotEmpty("Pm", "PrecioManual", kBoolean),
    IfNotEmpty("In", "Inactivo", kBoolean),
    IfNotEmpty("ISH", "ISH", kFloat),
    IfNotEmpty("Mr", "Marca", kText, 255),
    IfNotEmpty("MP2", "MayoreoP2", kBoolean),
    IfNotEmpty("MP2C", "MayoreoP2Cantidad", kFloat),
    IfNotEmpty("MP3", "MayoreoP3", kBoolean),
    IfNotEmpty("MP3C", "MayoreoP3Cantidad", kFloat),
    IfNotEmpty("MP4", "MayoreoP4", kBoolean),
    IfNotEmpty("MP4C", "MayoreoP4Cantidad", kFloat),
    IfNotEmpty("MP5", "MayoreoP5", kBoolean),
    IfNotEmpty("MP5C", "MayoreoP5Cantidad", kFloat),
    IfNotEmpty("Bc", "BasculaCompras", kBoolean),
    IfNotEmpty("Dll", "Dolares", kBoolean),
    DeclaredOnly("B.Id", kInteger),
    DeclaredOnly("Tabla", kText, 255),
    DeclaredOnly("Status", kText, 255),
};

// The queue row's Id, not the product's: a deleted product still has it.
constexpr int kQueuedId = ColumnIndex(kProductColumns, "A.Id");
constexpr int kQueuedAccion = ColumnIndex(kProductColumns, "Accion");
constexpr int kProductType = ColumnIndex(kProductColumns, "TipoProducto");
constexpr int kProductTypeWithComponents = 3;

// QFamilias: the family record `F` (after its literal Accion "N").
constexpr std::array kFamilyColumns = {
    Always("I", "Id", kAutoIncrement),      Always("N", "Nombre", kText, 50),
    Always("P", "Porcentaje", kInteger),    Always("Pm", "PorcentajeMonedero", kFloat),
    Always("M", "MostrarVenGra", kInteger),
};

// QComponentes: the component line `C`.
constexpr std::array kComponentColumns = {
    Always("I", "Id", kAutoIncrement),
    Always("P", "Producto", kInteger),
    Always("C", "Componente", kInteger),
    Always("Ca", "Cantidad", kFloat),
};

// QSubproductos: the sub-product line `S`.
constexpr std::array kSubproductColumns = {
    Always("I", "Id", kAutoIncrement),
    Always("P", "Producto", kInteger),
    Always("F", "FamiliaSubProductos", kInteger),
    Always("C", "CantidadMinima", kInteger),
    Always("Cm", "CantidadMaxima", kInteger),
};

constexpr IndexedLookup kProductLookups[] = {
    kQueueLookup,
    {"Tbl_App_Productos",
     {"Id"},
     "the read-back reads the whole product table once per claimed product: the time grows with "
     "the square of the queue"},
};
constexpr IndexedLookup kComponentLookups[] = {
    {"tbl_App_Componentes",
     {"Producto"},
     "the component table is read whole once per batch of up to 100 exported products"},
};
constexpr IndexedLookup kSubproductLookups[] = {
    {"tbl_App_Subproductos",
     {"Producto"},
     "the sub-product table is read whole once per batch of up to 100 exported products"},
};

// The read-back statement belongs to the queue; the rest of the table is constant.
const ExportQuery kProductQueries[] = {
    {"QAccionesProductos", ReadBackSql(ExportKind::kProducts), kProductColumns, "status",
     ParamKind::kText, 0, kProductLookups},
    {"QFamilias", "select * from tbl_App_familias", kFamilyColumns, {}, ParamKind::kNone, 0, {}},
    {"QComponentes", "select * from tbl_App_Componentes where Producto in (:prod)",
     kComponentColumns, "prod", ParamKind::kIdList, 0, kComponentLookups},
    {"QSubproductos", "select * from tbl_App_Subproductos where Producto in (:prod)",
     kSubproductColumns, "prod", ParamKind::kIdList, 0, kSubproductLookups},
};
const ExportQuery& kReadBackQuery = kProductQueries[0];
const ExportQuery& kFamiliesQuery = kProductQueries[1];
const ExportQuery& kComponentsQuery = kProductQueries[2];
const ExportQuery& kSubproductsQuery = kProductQueries[3];
constexpr int kComponentProduct = ColumnIndex(kComponentColumns, "Producto");
constexpr int kSubproductProduct = ColumnIndex(kSubproductColumns, "Producto");
// What a read-ahead product keeps beyond its written columns.
constexpr std::array kProductKeys = {kQueuedId, kQueuedAccion, kProductType};

// The product document: the families, then the products read back, a block
// ahead, and the components and sub-products of up to 100 products read with
// one statement each.
class ProductDocument final : public ClaimedDocument {
 public:
  explicit ProductDocument(const ExportServices& services)
      : records_(services.company, kReadBackQuery, kProductKeys, kQueuedId,
                 QueuedColumns{kQueuedId, kQueuedAccion}),
        elements_(services.texts),
        families_(CreateExportQuery(services.company, kFamiliesQuery)),
        components_(services.company, kComponentsQuery, kComponentProduct, elements_),
        subproducts_(services.company, kSubproductsQuery, kSubproductProduct, elements_) {}

  void ReadClaimed(std::string_view status) override { records_.ReadClaimed(status); }
  bool AtEnd() const override { return records_.rows.AtEnd(); }
  std::optional<QueueRowKey> CurrentRow() const override { return records_.CurrentRow(); }
  void SkipRecord() override { records_.rows.Next(); }

  void WriteLeadingBlock(XmlDocument& doc, XmlDocument::Element root) override {
    const XmlDocument::Element familias = doc.AddElement(root, "Familias");
    families_->Reopen();
    elements_.WriteRows(kFamilyColumns, *families_, "F", "N", doc, familias);
  }

  int WriteRecord(XmlDocument& doc, XmlDocument::Element collection) override {
    const XmlDocument::Element product = doc.AddElement(collection, "P");
    elements_.Write(kProductColumns, records_.rows, doc, product);
    const int64_t id = IntegerValue(records_.rows.Get(kQueuedId));
    const bool with_components =
        IntegerValue(records_.rows.Get(kProductType)) == kProductTypeWithComponents;
    if (records_.batch.Due()) StartBatch(id, with_components);
    int lines = 0;
    if (with_components) {
      // Added before any row is read: a type-3 product always has the element.
      const XmlDocument::Element componentes = doc.AddElement(product, "Componentes");
      lines += components_.WriteRows(id, "C", {}, doc, componentes);
    }
    if (subproducts_.AnyRow(id)) {
      const XmlDocument::Element subproductos = doc.AddElement(product, "Subproductos");
      lines += subproducts_.WriteRows(id, "S", {}, doc, subproductos);
    }
    records_.rows.Next();
    return lines;
  }

 private:
  // A batch of products from the current one (`id`, of type 3 when
  // `with_components`): one statement reads the sub-products of all, one
  // the components of those of type 3. The batch also ends before a product
  // whose type cannot be read (it fails when written).
  void StartBatch(int64_t id, bool with_components) {
    component_keys_.clear();
    if (with_components) component_keys_.push_back(id);
    const auto keys = records_.batch.Start(id, [&](size_t k, int64_t key) {
      if (IntegerValue(records_.rows.Ahead(k, kProductType)) == kProductTypeWithComponents) {
        component_keys_.push_back(key);
      }
    });
    components_.Start(component_keys_);
    subproducts_.Start(keys);
  }

  DocumentRecords records_;
  ElementWriter elements_;
  std::unique_ptr<Query> families_;
  ChildRows components_;
  ChildRows subproducts_;
  std::vector<int64_t> component_keys_;
};

std::unique_ptr<Export> CreateProductExport(const ExportServices& services) {
  return CreateClaimedExport(services, ExportKind::kProducts,
                             std::make_unique<ProductDocument>(services));
}

}  // namespace

const ExportDescription& ProductExportDescription() {
  static const ExportDescription kDescription{ExportKind::kProducts, kProductQueries,
                                              CreateProductExport};
  return kDescription;
}

}  // namespace vorta
