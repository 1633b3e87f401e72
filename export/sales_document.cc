// The sales export: the queued sales of a company, each with its movement
// lines when the movement-lines switch is on, claimed from the queue and
// retired after the export's last file.
#include <array>
#include <memory>
#include <optional>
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

// QAccionesSaldos: the sales record `S`, then the columns it only declares.
constexpr std::array kSaleColumns = {
    Always("Accion", "Accion", kText, 255),
    IfNotEmpty("I", "A.Id", kInteger),
    IfNotEmpty("T", "Total", kDecimal),
    IfNotEmpty("F", "Fecha", kDateTime, 0, TextForm::kSalesDate),
    IfNotEmpty("Ti", "Tipo", kText, 50),
    IfNotEmpty("D", "Descuento", kFloat),
    IfNotEmpty("E", "Efectivo", kDecimal),
    IfNotEmpty("C", "Cambio", kDecimal),
    IfNotEmpty("Fa", "Factura", kText, 255),
    IfNotEmpty("Iv", "Iva", kInteger),
    IfNotEmpty("Cr", "Credito", kBoolean),
    IfNotEmpty("STi", "TipoIva", kInteger),
    IfNotEmpty("Cl", "Cliente", kInteger),
    IfNotEmpty("V", "Vendedor", kInteger),
    IfNotEmpty("Ta", "Tarjeta", kDecimal),
    IfNotEmpty("Ch", "Cheque", kDecimal),
    IfNotEmpty("Ep", "EfectivoPagado", kDecimal),
    IfNotEmpty("U", "Usuario", kInteger),
    IfNotEmpty("Co", "Corte", kBoolean),
    IfNotEmpty("Ff", "FechaFactura", kDateTime),
    IfNotEmpty("Id", "InfoDescuento", kText, 255),
    IfNotEmpty("Ie", "InfoExtra", kText, 255),
    IfNotEmpty("Cf", "ClienteFactura", kInteger),
    IfNotEmpty("Do", "Dolares", kDecimal),
    IfNotEmpty("Tc", "TipoDeCambio", kDecimal),
    IfNotEmpty("Cu", "Cuenta", kText, 255),
    IfNotEmpty("M", "MetodoPago", kText, 255),
    IfNotEmpty("A", "Apartado", kBoolean),
    IfNotEmpty("Sa", "SaldoActual", kDecimal),
    IfNotEmpty("Sn", "SaldoAnterior", kDecimal),
    IfNotEmpty("Me", "Mercadotecnia", kText, 255),
    IfNotEmpty("Al", "Almacen", kInteger),
    IfNotEmpty("Mo", "Monedero", kDecimal),
    DeclaredOnly("B.Id", kInteger),
    DeclaredOnly("Tabla", kText, 255),
    DeclaredOnly("Status", kText, 255),
};

constexpr int kSaleId = ColumnIndex(kSaleColumns, "B.Id");
constexpr int kQueuedId = ColumnIndex(kSaleColumns, "A.Id");
constexpr int kQueuedAccion = ColumnIndex(kSaleColumns, "Accion");

// QKardex: the movement line `K` (after its literal Accion "N").
constexpr std::array kMovementColumns = {
    Always("I", "Id", kAutoIncrement),    Always("C", "Codigo", kInteger),
    Always("N", "Nombre", kLongText),     Always("P", "Precio", kDecimal),
    Always("Ca", "Cantidad", kFloat),     Always("S", "Subtotal", kDecimal),
    Always("T", "Total", kDecimal),       Always("F", "Fecha", kDateTime),
    Always("Ti", "Tipo", kText, 50),      Always("Sa", "Saldo", kInteger),
    Always("Co", "Costo", kDecimal),      Always("Pe", "PrecioEspecial", kDecimal),
    Always("V", "Vendedor", kInteger),    Always("Pr", "Proveedor", kInteger),
    Always("Iv", "Iva", kFloat),          Always("Ps", "PrecioSIVA", kDecimal),
    Always("Tv", "TotalIVA", kDecimal),   Always("U", "Usuario", kInteger),
    Always("Cr", "Corte", kBoolean),      Always("Cm", "Comision", kDecimal),
    Always("Un", "Unidad", kText, 255),   Always("Ex", "ExAct", kFloat),
    Always("A", "Almacen", kInteger),     Always("Ie", "IEPS", kFloat),
    Always("Te", "TotalIEPS", kFloat),    Always("M", "Monedero", kDecimal),
    Always("Mi", "MonederoId", kInteger), DeclaredOnly("ISH", kFloat),
    DeclaredOnly("TotalISH", kFloat),     DeclaredOnly("SubTotalIVA", kFloat),
    DeclaredOnly("Movimiento", kInteger), DeclaredOnly("PendientesEntrega", kFloat),
    DeclaredOnly("Descuento", kFloat),    DeclaredOnly("PrecioEspecialSIVA", kFloat),
};

constexpr IndexedLookup kSaleLookups[] = {
    kQueueLookup,
    {"Tbl_App_Saldos",
     {"Id"},
     "the read-back reads the whole sales table once per claimed sale: the time grows with the "
     "square of the queue"},
};
constexpr IndexedLookup kMovementLookups[] = {
    {"tbl_app_kardex",
     {"Saldo"},
     "the movement table is read whole once per batch of up to 100 exported sales"},
};

// The read-back statement belongs to the queue; the rest of the table is constant.
const ExportQuery kSalesQueries[] = {
    {"QAccionesSaldos", ReadBackSql(ExportKind::kSales), kSaleColumns, "status", ParamKind::kText,
     0, kSaleLookups},
    {"QKardex", "select * from tbl_app_kardex where Saldo in (:saldo)", kMovementColumns, "saldo",
     ParamKind::kIdList, KindInfo(ExportKind::kSales).part_switch_id, kMovementLookups},
};
const ExportQuery& kReadBackQuery = kSalesQueries[0];
const ExportQuery& kMovementQuery = kSalesQueries[1];
constexpr int kMovementSale = ColumnIndex(kMovementColumns, "Saldo");
// What a read-ahead sale keeps beyond its written columns.
constexpr std::array kSaleKeys = {kSaleId, kQueuedId, kQueuedAccion};

// The sales document: the sales read back, a block ahead, and the movement
// lines of up to 100 sales read with one statement.
class SalesDocument final : public ClaimedDocument {
 public:
  explicit SalesDocument(const ExportServices& services)
      : settings_(services.settings),
        records_(services.company, kReadBackQuery, kSaleKeys, kSaleId,
                 QueuedColumns{kQueuedId, kQueuedAccion}),
        elements_(services.texts),
        movements_(services.company, kMovementQuery, kMovementSale, elements_) {}

  void ReadClaimed(std::string_view status) override { records_.ReadClaimed(status); }
  bool AtEnd() const override { return records_.rows.AtEnd(); }
  std::optional<QueueRowKey> CurrentRow() const override { return records_.CurrentRow(); }
  void SkipRecord() override { records_.rows.Next(); }
  int WriteRecord(XmlDocument& doc, XmlDocument::Element collection) override {
    const int lines = WriteSale(doc, collection);
    records_.rows.Next();
    return lines;
  }

 private:
  // The sales record of the current row, with its movement lines when they are on.
  int WriteSale(XmlDocument& doc, XmlDocument::Element collection) {
    const XmlDocument::Element sale = doc.AddElement(collection, "S");
    elements_.Write(kSaleColumns, records_.rows, doc, sale);
    if (records_.batch.Due()) StartBatch();
    if (!lines_on_) return 0;
    const XmlDocument::Element productos = doc.AddElement(sale, "Productos");
    const int64_t key = IntegerValue(RowValue(kSaleColumns, records_.rows, kSaleId));
    return movements_.WriteRows(key, "K", "N", doc, productos);
  }

  // A batch of sales from the current one. The movement-lines switch is
  // looked up once per batch, so a change made during the export is seen
  // from the next batch on. With it on, one statement reads the lines of the
  // whole batch; with it off, the batch takes every sale read ahead and
  // reads nothing.
  void StartBatch() {
    lines_on_ = settings_.SwitchOn(KindInfo(ExportKind::kSales).part_switch_id);
    if (!lines_on_) {
      records_.batch.StartWithoutKeys();
      movements_.Start({});
      return;
    }
    movements_.Start(
        records_.batch.Start(IntegerValue(RowValue(kSaleColumns, records_.rows, kSaleId))));
  }

  CompanySettings& settings_;
  DocumentRecords records_;
  ElementWriter elements_;
  ChildRows movements_;
  bool lines_on_ = false;
};

std::unique_ptr<Export> CreateSalesExport(const ExportServices& services) {
  return CreateClaimedExport(services, ExportKind::kSales,
                             std::make_unique<SalesDocument>(services));
}

}  // namespace

const ExportDescription& SalesExportDescription() {
  static const ExportDescription kDescription{ExportKind::kSales, kSalesQueries, CreateSalesExport};
  return kDescription;
}

}  // namespace vorta
