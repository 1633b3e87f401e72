// The product catalogue export: the families (first file only) and the queued
// products, each with its component lines (type 3) and sub-product lines,
// claimed from the queue and retired after the export's last file.
#include <array>
#include <memory>

#include "export/element_table.h"
#include "export/export_queries.h"
#include "export/exports.h"
#include "export/recovery.h"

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
     "the component table is read whole once per exported product of type 3"},
};
constexpr IndexedLookup kSubproductLookups[] = {
    {"tbl_App_Subproductos",
     {"Producto"},
     "the sub-product table is read whole once per exported product"},
};

// The read-back statement belongs to the queue; the rest of the table is constant.
const ExportQuery kProductQueries[] = {
    {"QAccionesProductos", ReadBackSql(QueueKind::kProducts), kProductColumns, "status",
     ParamKind::kText, 0, kProductLookups},
    {"QFamilias", "select * from tbl_App_familias", kFamilyColumns, {}, ParamKind::kNone, 0, {}},
    {"QComponentes", "select * from tbl_App_Componentes where Producto = :prod", kComponentColumns,
     "prod", ParamKind::kInteger, 0, kComponentLookups},
    {"QSubproductos", "select * from tbl_App_Subproductos where Producto = :prod",
     kSubproductColumns, "prod", ParamKind::kInteger, 0, kSubproductLookups},
};
const ExportQuery& kReadBackQuery = kProductQueries[0];
const ExportQuery& kFamiliesQuery = kProductQueries[1];
const ExportQuery& kComponentsQuery = kProductQueries[2];
const ExportQuery& kSubproductsQuery = kProductQueries[3];

class ProductExport : public Export, private ClaimedRecordSource {
 public:
  explicit ProductExport(const ExportServices& services)
      : services_(services),
        products_(CreateExportQuery(services.company, kReadBackQuery)),
        families_(CreateExportQuery(services.company, kFamiliesQuery)),
        components_(CreateExportQuery(services.company, kComponentsQuery)),
        subproducts_(CreateExportQuery(services.company, kSubproductsQuery)),
        elements_(services.texts) {}

  void Recover() override { RecoverClaims(services_, claimed_); }

  void Run(std::string_view store_code) override {
    if (!services_.settings.SwitchOn(kProductsSwitch)) return;
    RunClaimedExport(services_, claimed_, store_code);
  }

 private:
  bool AtEnd() const override { return products_->AtEnd(); }
  QueueRowKey CurrentRow() const override {
    return QueuedRow(*products_, kQueuedId, kQueuedAccion);
  }
  void SkipRecord() override { products_->Next(); }

  void WriteLeadingBlock(XmlDocument& doc, XmlDocument::Element root) override {
    const XmlDocument::Element familias = doc.AddElement(root, "Familias");
    families_->Reopen();
    elements_.WriteRows(kFamilyColumns, *families_, "F", "N", doc, familias);
  }

  int WriteRecord(XmlDocument& doc, XmlDocument::Element collection) override {
    const XmlDocument::Element product = doc.AddElement(collection, "P");
    elements_.Write(kProductColumns, *products_, doc, product);
    const int64_t id = IntegerValue(products_->Get(kQueuedId));
    int lines = 0;
    if (IntegerValue(products_->Get(kProductType)) == kProductTypeWithComponents) {
      // Added before any row is read: a type-3 product always has the element.
      const XmlDocument::Element componentes = doc.AddElement(product, "Componentes");
      components_->Reopen({{kComponentsQuery.param, id}});
      lines += elements_.WriteRows(kComponentColumns, *components_, "C", {}, doc, componentes);
    }
    subproducts_->Reopen({{kSubproductsQuery.param, id}});
    if (!subproducts_->AtEnd()) {
      const XmlDocument::Element subproductos = doc.AddElement(product, "Subproductos");
      lines += elements_.WriteRows(kSubproductColumns, *subproducts_, "S", {}, doc, subproductos);
    }
    products_->Next();
    return lines;
  }

  ExportServices services_;
  std::unique_ptr<Query> products_;
  std::unique_ptr<Query> families_;
  std::unique_ptr<Query> components_;
  std::unique_ptr<Query> subproducts_;
  ElementWriter elements_;
  ClaimedKind claimed_{QueueKind::kProducts, kProductDocument, *products_, *this};
};

}  // namespace

const ExportDescription& ProductExportDescription() {
  static const ExportDescription kDescription{"products", kProductsSwitch, kProductQueries};
  return kDescription;
}

std::unique_ptr<Export> CreateProductExport(const ExportServices& services) {
  return std::make_unique<ProductExport>(services);
}

}  // namespace vorta
