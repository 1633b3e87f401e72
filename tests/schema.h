// The tables of the three databases as the point-of-sale and data-center
// applications lay them out, in SQLite form (declared types as the exporter
// reads them). Shared by the test fixtures, the demo sample and the benchmark
// store generator.
#pragma once

namespace vorta::schema {

// Default point-of-sale database: the company list.
inline constexpr const char* kPosDefault = R"sql(
CREATE TABLE tbl_app_Empresas (
  Id INTEGER PRIMARY KEY AUTOINCREMENT, Empresa VARCHAR(255), BaseDeDatos VARCHAR(255),
  Sincronizar BIT, ConfiguracionSeparada BIT);
)sql";

// Data-center database: the activity log.
inline constexpr const char* kDataCenter = R"sql(
CREATE TABLE tbl_app_log (Id INTEGER PRIMARY KEY AUTOINCREMENT, "Desc" VARCHAR(255));
)sql";

// A company database: settings, queue and the exported tables.
inline constexpr const char* kCompany = R"sql(
CREATE TABLE tbl_app_Configuracion (
  Id INTEGER PRIMARY KEY, Nombre VARCHAR(50), Valor VARCHAR(250));
CREATE TABLE tbl_web_acciones (
  Id INTEGER, Tabla VARCHAR(255), Accion VARCHAR(255), Status VARCHAR(255));
CREATE TABLE Tbl_App_Saldos (
  Id INTEGER PRIMARY KEY, Total CURRENCY, Fecha DATETIME, Tipo VARCHAR(50), Descuento DOUBLE,
  Efectivo CURRENCY, Cambio CURRENCY, Factura VARCHAR(255), Iva INTEGER, Credito BIT,
  TipoIva INTEGER, Cliente INTEGER, Vendedor INTEGER, Tarjeta CURRENCY, Cheque CURRENCY,
  EfectivoPagado CURRENCY, Usuario INTEGER, Corte BIT, FechaFactura DATETIME,
  InfoDescuento VARCHAR(255), InfoExtra VARCHAR(255), ClienteFactura INTEGER, Dolares CURRENCY,
  TipoDeCambio CURRENCY, Cuenta VARCHAR(255), MetodoPago VARCHAR(255), Apartado BIT,
  SaldoActual CURRENCY, SaldoAnterior CURRENCY, Mercadotecnia VARCHAR(255), Almacen INTEGER,
  Monedero CURRENCY);
CREATE TABLE tbl_app_kardex (
  Id INTEGER PRIMARY KEY AUTOINCREMENT, Codigo INTEGER, Precio CURRENCY, Cantidad DOUBLE,
  Subtotal CURRENCY, Total CURRENCY, Fecha DATETIME, Tipo VARCHAR(50), Saldo INTEGER,
  Costo CURRENCY, PrecioEspecial CURRENCY, Vendedor INTEGER, Proveedor INTEGER, Iva DOUBLE,
  PrecioSIVA CURRENCY, TotalIVA CURRENCY, Usuario INTEGER, Corte BIT, Comision CURRENCY,
  Unidad VARCHAR(255), ExAct DOUBLE, Almacen INTEGER, IEPS DOUBLE, TotalIEPS DOUBLE,
  Monedero CURRENCY, MonederoId INTEGER, Nombre LONGTEXT, ISH DOUBLE, TotalISH DOUBLE,
  SubTotalIVA DOUBLE, Movimiento INTEGER, PendientesEntrega DOUBLE, Descuento DOUBLE,
  PrecioEspecialSIVA DOUBLE);
CREATE TABLE Tbl_App_Productos (
  Id INTEGER PRIMARY KEY, Nombre VARCHAR(250), Descripcion VARCHAR(255), Costo CURRENCY,
  Precio1 CURRENCY, Precio2 CURRENCY, Proveedor INTEGER, Existencia DOUBLE,
  CodigoDeBarras VARCHAR(255), Familia INTEGER, Minimo INTEGER, Maximo INTEGER, Fraccional BIT,
  Categoria INTEGER, TipoProducto INTEGER, Unidad INTEGER, TiempoResurtido INTEGER,
  Grabable BIT, CodigoProveedor VARCHAR(255), Precio3 CURRENCY, Precio4 CURRENCY,
  Precio5 CURRENCY, ComisionTipo INTEGER, ComisionCant DOUBLE, Sellado BIT, Pesado BIT,
  Monedero DOUBLE, MonederoTipo INTEGER, UnidadesPaquete DOUBLE, Caducidad BIT,
  DatosExtras BIT, Ganancia DOUBLE, IEPS DOUBLE, PrecioManual BIT, Inactivo BIT, ISH DOUBLE,
  Marca VARCHAR(255), MayoreoP2 BIT, MayoreoP2Cantidad DOUBLE, MayoreoP3 BIT,
  MayoreoP3Cantidad DOUBLE, MayoreoP4 BIT, MayoreoP4Cantidad DOUBLE, MayoreoP5 BIT,
  MayoreoP5Cantidad DOUBLE, BasculaCompras BIT, Dolares BIT);
CREATE TABLE tbl_App_familias (
  Id INTEGER PRIMARY KEY AUTOINCREMENT, Nombre VARCHAR(50), Porcentaje INTEGER,
  PorcentajeMonedero DOUBLE, MostrarVenGra INTEGER);
CREATE TABLE tbl_App_Componentes (
  Id INTEGER PRIMARY KEY AUTOINCREMENT, Producto INTEGER, Componente INTEGER, Cantidad DOUBLE);
CREATE TABLE tbl_App_Subproductos (
  Id INTEGER PRIMARY KEY AUTOINCREMENT, Producto INTEGER, FamiliaSubProductos INTEGER,
  CantidadMinima INTEGER, CantidadMaxima INTEGER);
CREATE TABLE Tbl_App_Almacenes (Id INTEGER PRIMARY KEY AUTOINCREMENT, Almacen VARCHAR(255));
CREATE TABLE Tbl_App_Existencias (
  Id INTEGER PRIMARY KEY AUTOINCREMENT, Producto INTEGER, Almacen INTEGER, Existencia DOUBLE);
)sql";

// Indexes a large store has on its lookup columns.
inline constexpr const char* kCompanyIndexes = R"sql(
CREATE INDEX ix_kardex_saldo ON tbl_app_kardex (Saldo);
CREATE INDEX ix_componentes_producto ON tbl_App_Componentes (Producto);
CREATE INDEX ix_subproductos_producto ON tbl_App_Subproductos (Producto);
CREATE INDEX ix_existencias_producto ON Tbl_App_Existencias (Producto);
CREATE INDEX ix_acciones_tabla_status ON tbl_web_acciones (Tabla, Status);
)sql";

}  // namespace vorta::schema
