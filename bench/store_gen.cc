// vorta-store-gen: lays out a root folder as a point-of-sale installation has
// it (company list, company databases, data-center database, empty outbox) and
// fills it with realistic, deterministic data: the large store of the
// benchmarks, the small two-company sample of the demo, or one sale with very
// many movement lines. Every file is SQLite in WAL mode, written in one
// transaction with prepared inserts.
#include <sqlite3.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_db.h"
#include "tests/schema.h"

namespace vorta::bench {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Deterministic random numbers (splitmix64): the same seed gives the same
// files on every platform, unlike the standard distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int64_t Int(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }
  template <typename T, size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<size_t>(Int(0, N - 1))];
  }

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------
// SQLite helpers.

// A prepared INSERT whose values are bound in column order:
// ins.Int(1).Text("a").Null().Row();
class Insert {
 public:
  Insert(Db& db, const char* sql) : db_(db), stmt_(db.Prepare(sql)) {}
  ~Insert() { sqlite3_finalize(stmt_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  Insert& Null() {
    sqlite3_bind_null(stmt_, ++column_);
    return *this;
  }
  Insert& Int(int64_t v, bool null = false) {
    if (null) return Null();
    sqlite3_bind_int64(stmt_, ++column_, v);
    return *this;
  }
  Insert& Real(double v, bool null = false) {
    if (null) return Null();
    sqlite3_bind_double(stmt_, ++column_, v);
    return *this;
  }
  Insert& Text(std::string_view v, bool null = false) {
    if (null) return Null();
    sqlite3_bind_text(stmt_, ++column_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  void Row() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) {
      throw std::runtime_error(db_.path() + ": insert failed: " + sqlite3_errmsg(db_.get()));
    }
    sqlite3_reset(stmt_);
    column_ = 0;
  }

 private:
  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
  int column_ = 0;
};

// "INSERT INTO t (a, b) VALUES (?, ?)" for the listed columns.
std::string InsertSql(std::string_view table, std::initializer_list<std::string_view> columns) {
  std::string sql = "INSERT INTO " + std::string(table) + " (";
  std::string values;
  for (std::string_view c : columns) {
    if (!values.empty()) {
      sql += ", ";
      values += ", ";
    }
    sql += "\"" + std::string(c) + "\"";
    values += "?";
  }
  return sql + ") VALUES (" + values + ")";
}

// ---------------------------------------------------------------------------
// Realistic values.
constexpr std::array<std::string_view, 20> kNouns = {
    "Café molido",     "Azúcar estándar",   "Jamón de pavo",     "Piña en almíbar",
    "Aceite de oliva", "Leche entera",      "Pan dulce",         "Jabón de tocador",
    "Refresco limón",  "Tortillas de maíz", "Queso añejo",       "Chiles jalapeños",
    "Atún en agua",    "Galletas de avena", "Crema ácida",       "Papel higiénico",
    "Detergente",      "Frijol negro",      "Arroz súper extra", "Salsa \"La Güera\""};
constexpr std::array<std::string_view, 8> kBrands = {"Doña Lupe", "El Águila", "Santa Fé",
                                                     "Ñandú",     "Mar & Sol", "Los Álamos",
                                                     "Río Bravo", "Zapotlán"};
constexpr std::array<std::string_view, 8> kSizes = {"500 g",  "1 kg",   "250 ml", "1 L",
                                                    "6 pzas", "<2 kg>", "12 oz",  "1/2 kg"};
constexpr std::array<std::string_view, 12> kFamilies = {
    "Abarrotes", "Lácteos",           "Panadería", "Limpieza",         "Bebidas",    "Carnes frías",
    "Farmacia",  "Frutas & verduras", "Mascotas",  "Cuidado personal", "Ferretería", "Juguetería"};
constexpr std::array<std::string_view, 5> kWarehouses = {
    "Almacén principal", "Bodega norte", "Mostrador", "Cámara fría", "Bodega <temporal>"};
constexpr std::array<std::string_view, 4> kPayment = {"Efectivo", "Tarjeta de crédito",
                                                      "Transferencia", "Cheque"};
constexpr std::array<std::string_view, 3> kUnits = {"Pieza", "Kilogramo", "Litro"};

// The name of product `id`, the same wherever it is needed (product row,
// movement line) without keeping a table of names.
std::string ProductName(uint64_t seed, int64_t id) {
  Rng r(seed * 1000003 + static_cast<uint64_t>(id));
  std::string name(r.Pick(kNouns));
  name += " ";
  name += r.Pick(kBrands);
  name += " ";
  name += r.Pick(kSizes);
  return name;
}

// A currency amount with 4 decimal places.
double Money(Rng& r, double lo, double hi) {
  return static_cast<double>(
             r.Int(static_cast<int64_t>(lo * 10000), static_cast<int64_t>(hi * 10000))) /
         10000.0;
}
double Round4(double v) { return std::round(v * 10000.0) / 10000.0; }
// Access stores true as -1; other writers use 1.
int64_t Bool(Rng& r, double p_true) {
  if (!r.Chance(p_true)) return 0;
  return r.Chance(0.5) ? -1 : 1;
}

// Days since 1899-12-30 of 2024-01-01 00:00.
constexpr double kDay2024 = 45292.0;

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe) + static_cast<int>(era * 400) + (m <= 2);
}

// A date-time stored as text, in one of the forms another program may write.
std::string DateText(double days, int form) {
  const auto whole = static_cast<int64_t>(days);
  int y;
  unsigned m, d;
  CivilFromDays(whole - 25569, y, m, d);  // 25569: 1970-01-01 in day counts
  const auto secs = static_cast<int>(std::lround((days - static_cast<double>(whole)) * 86400.0));
  char buf[40];
  const int h = std::min(secs / 3600, 23), mi = secs / 60 % 60, s = secs % 60;
  switch (form) {
    case 0:
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", y, m, d, h, mi);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", y, m, d, h, mi, s);
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%03d", y, m, d, h, mi, s,
                    static_cast<int>(secs * 7 % 1000));
      break;
    default:
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", y, m, d, h, mi, s);
  }
  return buf;
}

// Binds a date-time: mostly a day count with the time as fraction, now and
// then the text form.
void BindDate(Insert& ins, Rng& r, double days, double p_text) {
  if (r.Chance(p_text)) {
    ins.Text(DateText(days, static_cast<int>(r.Int(0, 4))));
  } else {
    ins.Real(days);
  }
}

double SaleDay(Rng& r) {
  return kDay2024 + static_cast<double>(r.Int(0, 500)) +
         static_cast<double>(r.Int(8 * 3600, 21 * 3600)) / 86400.0;
}

// ---------------------------------------------------------------------------
// What one company database holds.
struct Store {
  std::string file;                     // BaseDeDatos, backslashes allowed
  std::string name;                     // Empresa
  std::map<int, std::string> settings;  // tbl_app_Configuracion Id -> Valor
  int64_t products = 0;
  int64_t warehouses = 5;
  int stock_per_product_min = 4;  // stock rows per product
  int stock_per_product_max = 4;
  int64_t families = 0;
  int64_t sales = 0;                   // queued sales
  int lines_min = 10, lines_max = 10;  // movement lines per sale
  int64_t queued_products = 0;         // a quarter type 3, half with sub-products
  int64_t orphans = 0;                 // queue rows whose data row is gone, per kind
  int64_t other_table_rows = 0;        // queue rows of a table the exporter ignores
  int64_t interrupted = 0;             // rows left claimed by an earlier run, per kind
  int64_t duplicates = 0;              // sales queued twice
};

constexpr std::string_view kInterruptedStatus = "EnP15012024183000123";

class StoreWriter {
 public:
  StoreWriter(const Store& store, Db& db, uint64_t seed)
      : s_(store), db_(db), seed_(seed), r_(seed ^ 0x5bd1e995ULL), n_(seed ^ 0x27d4eb2fULL) {}

  void Write() {
    db_.Exec(schema::kCompany);
    db_.Exec("BEGIN");
    Settings();
    Families();
    Warehouses();
    Products();
    Sales();
    Queue();
    db_.Exec("COMMIT");
    db_.Exec(schema::kCompanyIndexes);
  }

 private:
  // Whether a nullable value is null: drawn from a stream of its own, so the
  // order in which a call's arguments are evaluated cannot change the data.
  bool Nul(double p) { return n_.Chance(p); }
  double FamilyShare() {
    const double whole = static_cast<double>(r_.Int(0, 3)) * 0.5;
    return whole + r_.Unit() / 3.0;
  }

  // Every `stride`-th product is queued, so queued products spread over the table.
  int64_t QueueStride() const {
    return s_.queued_products ? std::max<int64_t>(1, s_.products / s_.queued_products) : 0;
  }
  // The queue index of product `id`, or -1 when it is not queued.
  int64_t QueuedIndex(int64_t id) const {
    const int64_t stride = QueueStride();
    if (stride == 0 || (id - 1) % stride != 0) return -1;
    const int64_t index = (id - 1) / stride;
    return index < s_.queued_products ? index : -1;
  }
  int64_t QueuedProductId(int64_t index) const { return index * QueueStride() + 1; }

  void Settings() {
    Insert ins(db_, "INSERT INTO tbl_app_Configuracion (Id, Nombre, Valor) VALUES (?, ?, ?)");
    static const std::map<int, std::string_view> kNames = {
        {1, "NombreTienda"},      {2, "Moneda"},
        {168, "EnviarSaldos"},    {169, "Sucursal"},
        {170, "EnviarProductos"}, {171, "EnviarExistencias"},
        {172, "EnviarKardex"}};
    ins.Int(1).Text("NombreTienda").Text(s_.name).Row();
    ins.Int(2).Text("Moneda").Text("MXN").Row();
    for (const auto& [id, value] : s_.settings) {
      ins.Int(id).Text(kNames.at(id)).Text(value).Row();
    }
  }

  void Families() {
    Insert ins(db_, InsertSql("tbl_App_familias",
                              {"Nombre", "Porcentaje", "PorcentajeMonedero", "MostrarVenGra"})
                        .c_str());
    for (int64_t i = 0; i < s_.families; ++i) {
      std::string name(kFamilies[static_cast<size_t>(i) % kFamilies.size()]);
      if (i >= static_cast<int64_t>(kFamilies.size())) (name += ' ') += std::to_string(i);
      ins.Text(name, Nul(0.01))
          .Int(r_.Int(0, 40), Nul(0.05))
          .Real(FamilyShare(), Nul(0.1))
          .Int(r_.Int(0, 1))
          .Row();
    }
  }

  void Warehouses() {
    Insert ins(db_, "INSERT INTO Tbl_App_Almacenes (Almacen) VALUES (?)");
    for (int64_t i = 0; i < s_.warehouses; ++i) {
      std::string name(kWarehouses[static_cast<size_t>(i) % kWarehouses.size()]);
      if (i >= static_cast<int64_t>(kWarehouses.size())) (name += ' ') += std::to_string(i);
      ins.Text(name).Row();
    }
  }

  void Products() {
    Insert product(db_, InsertSql("Tbl_App_Productos", {"Id",
                                                        "Nombre",
                                                        "Descripcion",
                                                        "Costo",
                                                        "Precio1",
                                                        "Precio2",
                                                        "Proveedor",
                                                        "Existencia",
                                                        "CodigoDeBarras",
                                                        "Familia",
                                                        "Minimo",
                                                        "Maximo",
                                                        "Fraccional",
                                                        "Categoria",
                                                        "TipoProducto",
                                                        "Unidad",
                                                        "TiempoResurtido",
                                                        "Grabable",
                                                        "CodigoProveedor",
                                                        "Precio3",
                                                        "Precio4",
                                                        "Precio5",
                                                        "ComisionTipo",
                                                        "ComisionCant",
                                                        "Sellado",
                                                        "Pesado",
                                                        "Monedero",
                                                        "MonederoTipo",
                                                        "UnidadesPaquete",
                                                        "Caducidad",
                                                        "DatosExtras",
                                                        "Ganancia",
                                                        "IEPS",
                                                        "PrecioManual",
                                                        "Inactivo",
                                                        "ISH",
                                                        "Marca",
                                                        "MayoreoP2",
                                                        "MayoreoP2Cantidad",
                                                        "MayoreoP3",
                                                        "MayoreoP3Cantidad",
                                                        "MayoreoP4",
                                                        "MayoreoP4Cantidad",
                                                        "MayoreoP5",
                                                        "MayoreoP5Cantidad",
                                                        "BasculaCompras",
                                                        "Dolares"})
                            .c_str());
    Insert stock(db_,
                 "INSERT INTO Tbl_App_Existencias (Producto, Almacen, Existencia) "
                 "VALUES (?, ?, ?)");
    Insert component(db_,
                     "INSERT INTO tbl_App_Componentes (Producto, Componente, Cantidad) "
                     "VALUES (?, ?, ?)");
    Insert sub(db_, InsertSql("tbl_App_Subproductos", {"Producto", "FamiliaSubProductos",
                                                       "CantidadMinima", "CantidadMaxima"})
                        .c_str());
    for (int64_t id = 1; id <= s_.products; ++id) {
      const int64_t queued = QueuedIndex(id);
      const bool kit = queued >= 0 && queued % 4 == 0;
      ProductRow(product, id, kit);
      StockRows(stock, id);
      if (kit) ComponentRows(component, id);
      if (queued >= 0 && queued % 2 == 1) SubProductRows(sub, id);
    }
  }

  void ProductRow(Insert& ins, int64_t id, bool kit) {
    Rng& r = r_;
    const double cost = Money(r, 1, 900);
    const double price = Round4(cost * (1.2 + r.Unit() * 0.5));
    const bool weighed = r.Chance(0.1);
    std::string barcode = "750" + std::to_string(1000000000 + id * 7919 % 1000000000);
    std::string description;
    if (r.Chance(0.05)) description = "Presentación nueva\nConservar en lugar fresco & seco";
    if (r.Chance(0.02)) description = "Oferta\t<2x1>";
    ins.Int(id)
        .Text(ProductName(seed_, id), Nul(0.005))
        .Text(description, description.empty() && Nul(0.7))
        .Real(cost, Nul(0.01))
        .Real(price)
        .Real(Round4(price * 0.95), Nul(0.3))
        .Int(r.Int(1, 400), Nul(0.05))
        .Real(weighed ? r.Unit() * 80.0 : static_cast<double>(r.Int(-3, 250)), Nul(0.02))
        .Text(barcode, Nul(0.03))
        .Int(r.Int(1, std::max<int64_t>(1, s_.families)), Nul(0.01))
        .Int(r.Int(0, 10))
        .Int(r.Int(10, 500))
        .Int(weighed ? -1 : 0)
        .Int(r.Int(1, 30), Nul(0.1))
        .Int(kit ? 3 : r.Int(1, 2))
        .Int(weighed ? 2 : 1)
        .Int(r.Int(1, 15), Nul(0.2))
        .Int(Bool(r, 0.9))
        .Text("PRV-" + std::to_string(r.Int(100, 99999)), Nul(0.4))
        .Real(Round4(price * 0.9), Nul(0.6))
        .Real(Round4(price * 0.85), Nul(0.7))
        .Real(Round4(price * 0.8), Nul(0.8))
        .Int(r.Int(0, 2))
        .Real(r.Unit() * 5.0, Nul(0.3))
        .Int(Bool(r, 0.1))
        .Int(weighed ? -1 : 0)
        .Real(r.Chance(0.8) ? 0.0 : 1.0 / static_cast<double>(r.Int(3, 50)))
        .Int(r.Int(0, 1))
        .Real(r.Chance(0.7) ? 1.0 : static_cast<double>(r.Int(6, 48)))
        .Int(Bool(r, 0.2))
        .Int(Bool(r, 0.05), Nul(0.3))
        .Real(r.Unit() * 60.0)
        .Real(r.Chance(0.9) ? 0.0 : 0.08, Nul(0.2))
        .Int(Bool(r, 0.05))
        .Int(Bool(r, 0.03))
        .Real(0.0, Nul(0.5))
        .Text(r.Pick(kBrands), Nul(0.3))
        .Int(Bool(r, 0.2), Nul(0.4))
        .Real(static_cast<double>(r.Int(3, 12)), Nul(0.6))
        .Int(Bool(r, 0.1), Nul(0.4))
        .Real(static_cast<double>(r.Int(12, 24)), Nul(0.7))
        .Int(0, Nul(0.5))
        .Real(0.0, Nul(0.8))
        .Int(0, Nul(0.5))
        .Real(0.0, Nul(0.8))
        .Int(Bool(r, 0.02), Nul(0.5))
        .Int(Bool(r, 0.01), Nul(0.5))
        .Row();
  }

  // A distinct set of warehouses per product, the count within the store's range.
  void StockRows(Insert& ins, int64_t id) {
    const auto count = std::min<int64_t>(
        s_.warehouses, r_.Int(s_.stock_per_product_min, s_.stock_per_product_max));
    const int64_t first = r_.Int(0, s_.warehouses - 1);
    for (int64_t k = 0; k < count; ++k) {
      const int64_t warehouse = (first + k) % s_.warehouses + 1;
      const double amount =
          r_.Chance(0.2) ? r_.Unit() * 40.0 : static_cast<double>(r_.Int(-2, 120));
      ins.Int(id).Int(warehouse).Real(amount, Nul(0.01)).Row();
    }
  }

  void ComponentRows(Insert& ins, int64_t id) {
    for (int k = 0; k < 3; ++k) {
      ins.Int(id)
          .Int(r_.Int(1, s_.products))
          .Real(r_.Chance(0.5) ? static_cast<double>(r_.Int(1, 6)) : r_.Unit() * 2.0, Nul(0.02))
          .Row();
    }
  }

  void SubProductRows(Insert& ins, int64_t id) {
    for (int k = 0; k < 2; ++k) {
      ins.Int(id)
          .Int(r_.Int(1, std::max<int64_t>(1, s_.families)))
          .Int(r_.Int(0, 2))
          .Int(r_.Int(3, 10), Nul(0.05))
          .Row();
    }
  }

  // The queued sales (plus those of an interrupted run), each with its lines.
  void Sales() {
    Insert sale(db_, InsertSql("Tbl_App_Saldos", {"Id",
                                                  "Total",
                                                  "Fecha",
                                                  "Tipo",
                                                  "Descuento",
                                                  "Efectivo",
                                                  "Cambio",
                                                  "Factura",
                                                  "Iva",
                                                  "Credito",
                                                  "TipoIva",
                                                  "Cliente",
                                                  "Vendedor",
                                                  "Tarjeta",
                                                  "Cheque",
                                                  "EfectivoPagado",
                                                  "Usuario",
                                                  "Corte",
                                                  "FechaFactura",
                                                  "InfoDescuento",
                                                  "InfoExtra",
                                                  "ClienteFactura",
                                                  "Dolares",
                                                  "TipoDeCambio",
                                                  "Cuenta",
                                                  "MetodoPago",
                                                  "Apartado",
                                                  "SaldoActual",
                                                  "SaldoAnterior",
                                                  "Mercadotecnia",
                                                  "Almacen",
                                                  "Monedero"})
                         .c_str());
    Insert line(db_, InsertSql("tbl_app_kardex", {"Codigo",
                                                  "Precio",
                                                  "Cantidad",
                                                  "Subtotal",
                                                  "Total",
                                                  "Fecha",
                                                  "Tipo",
                                                  "Saldo",
                                                  "Costo",
                                                  "PrecioEspecial",
                                                  "Vendedor",
                                                  "Proveedor",
                                                  "Iva",
                                                  "PrecioSIVA",
                                                  "TotalIVA",
                                                  "Usuario",
                                                  "Corte",
                                                  "Comision",
                                                  "Unidad",
                                                  "ExAct",
                                                  "Almacen",
                                                  "IEPS",
                                                  "TotalIEPS",
                                                  "Monedero",
                                                  "MonederoId",
                                                  "Nombre",
                                                  "ISH",
                                                  "TotalISH",
                                                  "SubTotalIVA",
                                                  "Movimiento",
                                                  "PendientesEntrega",
                                                  "Descuento",
                                                  "PrecioEspecialSIVA"})
                         .c_str());
    for (int64_t id = 1; id <= s_.sales + s_.interrupted; ++id) {
      const double day = SaleDay(r_);
      const int lines = static_cast<int>(r_.Int(s_.lines_min, s_.lines_max));
      double total = 0;
      for (int k = 0; k < lines; ++k) total += LineRow(line, id, day);
      SaleRow(sale, id, day, Round4(total));
    }
  }

  // Writes one movement line of sale `sale_id`; returns its total.
  double LineRow(Insert& ins, int64_t sale_id, double day) {
    Rng& r = r_;
    const int64_t product = r.Int(1, std::max<int64_t>(1, s_.products));
    const double price = Money(r, 2, 600);
    const bool weighed = r.Chance(0.15);
    const double quantity = weighed ? r.Unit() * 3.0 : static_cast<double>(r.Int(1, 4));
    const double subtotal = Round4(price * quantity);
    const double iva = r.Chance(0.7) ? 16.0 : 0.0;
    const double total = Round4(subtotal * (1.0 + iva / 100.0));
    const double ieps = r.Chance(0.9) ? 0.0 : 8.0;
    ins.Int(product)
        .Real(price)
        .Real(quantity)
        .Real(subtotal)
        .Real(total)
        .Real(day)
        .Text("Venta", Nul(0.01))
        .Int(sale_id)
        .Real(Round4(price * 0.7), Nul(0.02))
        .Real(Round4(price * 0.9), Nul(0.9))
        .Int(r.Int(1, 25))
        .Int(r.Int(1, 400), Nul(0.1))
        .Real(iva)
        .Real(Round4(price / 1.16))
        .Real(Round4(total - subtotal))
        .Int(r.Int(1, 12))
        .Int(0)
        .Real(Money(r, 0, 5), Nul(0.5))
        .Text(weighed ? kUnits[1] : r.Pick(kUnits), Nul(0.05))
        .Real(r.Unit() * 300.0, Nul(0.2))
        .Int(r.Int(1, s_.warehouses))
        .Real(ieps)
        .Real(subtotal * ieps / 100.0)
        .Real(Money(r, 0, 3), Nul(0.8))
        .Int(r.Int(1, 9000), Nul(0.9))
        .Text(ProductName(seed_, product), Nul(0.005))
        .Real(0.0)
        .Real(0.0)
        .Real(subtotal / 1.16)
        .Int(r.Int(1, 2000000))
        .Real(0.0, Nul(0.5))
        .Real(r.Chance(0.9) ? 0.0 : 10.0)
        .Real(Round4(price * 0.9 / 1.16), Nul(0.9))
        .Row();
    return total;
  }

  void SaleRow(Insert& ins, int64_t id, double day, double total) {
    Rng& r = r_;
    const std::string_view pay = r.Pick(kPayment);
    const bool cash = pay == kPayment[0];
    const double paid = cash ? std::ceil(total / 50.0) * 50.0 : 0.0;
    const bool credit = r.Chance(0.05);
    ins.Int(id).Real(total);
    BindDate(ins, r, day, 0.05);
    ins.Text(credit ? "Crédito" : (r.Chance(0.02) ? "" : "Contado"), Nul(0.02))
        .Real(r.Chance(0.9) ? 0.0 : static_cast<double>(r.Int(5, 15)) / 3.0)
        .Real(paid)
        .Real(Round4(paid > total ? paid - total : 0.0))
        .Text("A-" + std::to_string(r.Int(1000, 999999)), !Nul(0.1))
        .Int(16)
        .Int(credit ? -1 : 0)
        .Int(r.Int(0, 2))
        .Int(r.Int(1, 50000), Nul(0.3))
        .Int(r.Int(1, 25))
        .Real(pay == kPayment[1] ? total : 0.0)
        .Real(pay == kPayment[3] ? total : 0.0, Nul(0.2))
        .Real(cash ? total : 0.0)
        .Int(r.Int(1, 12))
        .Int(Bool(r, 0.3));
    if (r.Chance(0.7)) {
      ins.Null();  // FechaFactura: most sales are not invoiced
    } else {
      BindDate(ins, r, day + 0.01, 0.2);
    }
    ins.Text("Descuento 10% cliente frecuente", !Nul(0.05))
        .Text("Entrega a domicilio: Av. Juárez #12 & 5 de Mayo", !Nul(0.03))
        .Int(r.Int(1, 50000), Nul(0.8))
        .Real(0.0, Nul(0.5))
        .Real(Money(r, 16, 20), Nul(0.5))
        .Text("**** " + std::to_string(r.Int(1000, 9999)), pay != kPayment[1])
        .Text(pay)
        .Int(Bool(r, 0.02))
        .Real(credit ? Money(r, 0, 5000) : 0.0, !credit)
        .Real(credit ? Money(r, 0, 5000) : 0.0, !credit)
        .Text(r.Chance(0.5) ? "Promoción día del niño" : "2x1 <martes>", !Nul(0.04))
        .Int(r.Int(1, s_.warehouses))
        .Real(Money(r, 0, 20), Nul(0.7))
        .Row();
  }

  void Queue() {
    Insert ins(db_, "INSERT INTO tbl_web_acciones (Id, Tabla, Accion, Status) VALUES (?, ?, ?, ?)");
    constexpr std::array<std::string_view, 3> kProductActions = {"Alta", "Cambio", "Baja"};
    for (int64_t id = 1; id <= s_.sales; ++id) {
      ins.Int(id).Text("Tbl_App_Saldos").Text("Alta", Nul(0.002)).Text("N").Row();
      if (id <= s_.duplicates) {
        ins.Int(id).Text("Tbl_App_Saldos").Text("Cambio").Text("N").Row();
      }
    }
    for (int64_t k = 0; k < s_.queued_products; ++k) {
      ins.Int(QueuedProductId(k))
          .Text("Tbl_App_Productos")
          .Text(r_.Pick(kProductActions), Nul(0.002))
          .Text("N")
          .Row();
    }
    for (int64_t k = 1; k <= s_.orphans; ++k) {
      ins.Int(s_.sales + s_.interrupted + k).Text("Tbl_App_Saldos").Text("Baja").Text("N").Row();
      ins.Int(s_.products + k).Text("Tbl_App_Productos").Text("Baja").Text("N").Row();
    }
    for (int64_t k = 1; k <= s_.interrupted; ++k) {
      ins.Int(s_.sales + k).Text("Tbl_App_Saldos").Text("Alta").Text(kInterruptedStatus).Row();
      ins.Int(QueuedProductId(k))
          .Text("Tbl_App_Productos")
          .Text("Cambio")
          .Text(kInterruptedStatus)
          .Row();
    }
    for (int64_t k = 1; k <= s_.other_table_rows; ++k) {
      ins.Int(k).Text("Tbl_App_Clientes").Text("Alta").Text("N").Row();
    }
  }

  const Store& s_;
  Db& db_;
  uint64_t seed_;
  Rng r_;
  Rng n_;
};

// ---------------------------------------------------------------------------
// The root folder and the three kinds of sample.
int64_t Scaled(int64_t n, double scale) {
  if (n == 0) return 0;
  return std::max<int64_t>(1, std::llround(static_cast<double>(n) * scale));
}

std::map<int, std::string> AllSwitchesOn() {
  return {{168, "1"}, {169, "001"}, {170, "1"}, {171, "1"}, {172, "1"}};
}

// The large store of the benchmarks. Row counts scale; the warehouse count and
// the lines per record do not, so twice the scale is twice the work.
std::vector<Store> LargeStore(double scale) {
  Store s;
  s.file = "Matriz.mdb";
  s.name = "Sucursal Matriz";
  s.settings = AllSwitchesOn();
  s.products = Scaled(100000, scale);
  s.families = Scaled(300, scale);
  s.sales = Scaled(50000, scale);
  s.queued_products = Scaled(20000, scale);
  s.orphans = Scaled(10, scale);
  s.other_table_rows = Scaled(100, scale);
  return {s};
}

// The demo: one company with every switch on and enough rows for several files
// of each kind, one with only stock on and no store code.
std::vector<Store> DemoStores() {
  Store centro;
  centro.file = "Centro.mdb";
  centro.name = "Sucursal Centro";
  centro.settings = AllSwitchesOn();
  centro.products = 450;
  centro.warehouses = 3;
  centro.stock_per_product_min = 0;
  centro.stock_per_product_max = 3;
  centro.families = 12;
  centro.sales = 300;
  centro.lines_min = 1;
  centro.lines_max = 5;
  centro.queued_products = 250;
  centro.orphans = 2;
  centro.other_table_rows = 3;
  centro.interrupted = 3;
  centro.duplicates = 2;

  Store norte;
  norte.file = "Sucursales\\Norte.mdb";
  norte.name = "Sucursal Norte";
  norte.settings = {{168, "0"}, {170, "0"}, {171, "1"}};
  norte.products = 80;
  norte.warehouses = 2;
  norte.stock_per_product_min = 1;
  norte.stock_per_product_max = 2;
  norte.families = 5;
  return {centro, norte};
}

// One queued sale with `lines` movement lines; every other export off.
std::vector<Store> OneSaleStore(int64_t lines) {
  Store s;
  s.file = "Matriz.mdb";
  s.name = "Sucursal Matriz";
  s.settings = {{168, "1"}, {169, "001"}, {170, "0"}, {171, "0"}, {172, "1"}};
  s.products = 1000;
  s.families = 10;
  s.sales = 1;
  s.lines_min = s.lines_max = static_cast<int>(lines);
  return {s};
}

// `sales` queued sales of one movement line each; every other export off: a
// store whose queue grew while the exporter was away.
std::vector<Store> QueuedSalesStore(int64_t sales) {
  std::vector<Store> stores = OneSaleStore(1);
  stores[0].sales = sales;
  return stores;
}

// A company's BaseDeDatos as a path under the point-of-sale folder.
fs::path CompanyPath(const fs::path& pos_dir, std::string file) {
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  return pos_dir / file;
}

// Writes the root; returns the database files it made.
std::vector<fs::path> WriteRoot(const fs::path& root, const std::vector<Store>& stores,
                                uint64_t seed) {
  const fs::path pos_dir = root / "QOLT_Tendaro_5";
  const fs::path dc_dir = root / "QOLT_Nodaris_2" / "Db";
  const fs::path list_file = pos_dir / "QOLT_Tendaro.mdb";
  const fs::path log_file = dc_dir / "QOLT_Nodaris.mdb";
  for (const fs::path& p : {list_file, log_file}) {
    if (fs::exists(p)) throw std::runtime_error(p.string() + ": already exists; give a fresh root");
  }
  fs::create_directories(pos_dir);
  fs::create_directories(dc_dir);
  fs::create_directories(root / "QOLT_Nodaris_2" / "Bandeja_De_Salida");
  {
    Db log(log_file, OpenMode::kCreate);
    log.Exec(schema::kDataCenter);
  }
  std::vector<fs::path> files = {log_file, list_file};
  Db list(list_file, OpenMode::kCreate);
  list.Exec(schema::kPosDefault);
  Insert company(list, InsertSql("tbl_app_Empresas",
                                 {"Empresa", "BaseDeDatos", "Sincronizar", "ConfiguracionSeparada"})
                           .c_str());
  for (size_t i = 0; i < stores.size(); ++i) {
    const Store& s = stores[i];
    company.Text(s.name).Text(s.file).Int(i == 0 ? -1 : 0).Int(0).Row();
    const fs::path path = CompanyPath(pos_dir, s.file);
    if (fs::exists(path)) throw std::runtime_error(path.string() + ": already exists");
    fs::create_directories(path.parent_path());
    Db db(path, OpenMode::kCreate);
    StoreWriter(s, db, seed + i * 7919).Write();
    files.push_back(path);
  }
  return files;
}

// Puts `files` into rollback-journal mode, SQLite's default and that of most
// files in the field (they are written in WAL mode for speed).
void UseRollbackJournal(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) Db(file).Exec("PRAGMA journal_mode=delete");
}

struct Options {
  std::string root;
  double scale = 1.0;
  uint64_t seed = 1;
  bool demo = false;
  int64_t one_sale_lines = -1;
  int64_t queued_sales = -1;
  bool rollback_journal = false;
};

constexpr const char* kUsage =
    "usage: vorta-store-gen --root DIR [--scale F] [--seed N]\n"
    "                       [--demo | --one-sale-lines N | --queued-sales N] [--rollback-journal]\n"
    "  lays out DIR/QOLT_Tendaro_5 (company list and company databases),\n"
    "  DIR/QOLT_Nodaris_2/Db (activity log) and the empty outbox folder.\n"
    "  default: the large store (100,000 products, 50,000 queued sales of 10 lines,\n"
    "           20,000 queued product changes), row counts times F\n"
    "  --demo: the two-company sample of the demo\n"
    "  --one-sale-lines N: one queued sale with N movement lines\n"
    "  --queued-sales N: N queued sales of one movement line each\n"
    "  --rollback-journal: leave the files in rollback-journal mode instead of WAL\n";

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// Returns nullopt (after printing why) on a usage error.
std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  bool scale_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    const std::string_view value = has_value ? argv[i + 1] : "";
    bool ok = true;
    if (arg == "--demo") {
      o.demo = true;
      continue;
    } else if (arg == "--rollback-journal") {
      o.rollback_journal = true;
      continue;
    } else if (arg == "--root" && has_value) {
      o.root = value;
    } else if (arg == "--scale" && has_value) {
      ok = ParseNumber(value, o.scale) && o.scale > 0;
      scale_given = true;
    } else if (arg == "--seed" && has_value) {
      ok = ParseNumber(value, o.seed);
    } else if (arg == "--one-sale-lines" && has_value) {
      ok = ParseNumber(value, o.one_sale_lines) && o.one_sale_lines >= 0 &&
           o.one_sale_lines <= 2000000000;
    } else if (arg == "--queued-sales" && has_value) {
      ok =
          ParseNumber(value, o.queued_sales) && o.queued_sales >= 0 && o.queued_sales <= 2000000000;
    } else {
      std::fprintf(stderr, "vorta-store-gen: unknown or incomplete option %s\n%s", argv[i], kUsage);
      return std::nullopt;
    }
    if (!ok) {
      std::fprintf(stderr, "vorta-store-gen: bad value for %s: %s\n", argv[i], argv[i + 1]);
      return std::nullopt;
    }
    ++i;
  }
  const char* problem = nullptr;
  if (o.root.empty()) problem = "--root is required";
  if (int{o.demo} + int{o.one_sale_lines >= 0} + int{o.queued_sales >= 0} > 1)
    problem = "--demo, --one-sale-lines and --queued-sales exclude each other";
  if (scale_given && (o.demo || o.one_sale_lines >= 0 || o.queued_sales >= 0))
    problem = "--scale applies to the large store only";
  if (problem) {
    std::fprintf(stderr, "vorta-store-gen: %s\n%s", problem, kUsage);
    return std::nullopt;
  }
  return o;
}

int Main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::optional<Options> o = ParseArgs(argc, argv);
  if (!o) return 2;
  const std::vector<Store> stores = o->demo                  ? DemoStores()
                                    : o->one_sale_lines >= 0 ? OneSaleStore(o->one_sale_lines)
                                    : o->queued_sales >= 0   ? QueuedSalesStore(o->queued_sales)
                                                             : LargeStore(o->scale);
  const auto start = std::chrono::steady_clock::now();
  try {
    const std::vector<fs::path> files = WriteRoot(o->root, stores, o->seed);
    if (o->rollback_journal) UseRollbackJournal(files);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorta-store-gen: %s\n", e.what());
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  for (const Store& s : stores) {
    std::printf("%s: %lld products, %lld queued sales, %lld queued product changes\n",
                s.file.c_str(), static_cast<long long>(s.products), static_cast<long long>(s.sales),
                static_cast<long long>(s.queued_products));
  }
  std::printf("written to %s in %.1f s\n", o->root.c_str(), took.count());
  return 0;
}

}  // namespace
}  // namespace vorta::bench

int main(int argc, char** argv) { return vorta::bench::Main(argc, argv); }
