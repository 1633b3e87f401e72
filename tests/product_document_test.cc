// End-to-end: the real binary publishes the families and the queued products
// with their component and sub-product lines.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_util.h"

namespace vorta::testing {
namespace {

class ProductDocument : public ::testing::TestWithParam<TestLayer> {};

using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kCatalogue = R"sql(
INSERT INTO tbl_App_familias VALUES (1, 'Bebidas', 10, 2.5, 1);
INSERT INTO tbl_App_familias (Id) VALUES (2);
INSERT INTO Tbl_App_Productos VALUES (1, 'Refresco', 'Lata 355 ml', 8.5, 12, 11.5, 4, 97.5,
  '7501055300075', 1, 5, 200, 0, 2, 3, 1, 7, 1, 'PV-1', 11, 10.75, 10.5, 0, 1.5, 0, 1, 0.5, 1,
  24, 1, 0, 30, 8, 0, 1, 0, 'Cola', 1, 12, 0, 0, 1, 48.5, 0, 0.25, 0, 1);
INSERT INTO Tbl_App_Productos (Id, Nombre, TipoProducto) VALUES (2, 'Kit', 3);
INSERT INTO Tbl_App_Productos (Id, Descripcion, Existencia, Fraccional, TipoProducto)
  VALUES (3, '', 0, 0, 1);
INSERT INTO tbl_App_Componentes VALUES (1, 1, 20, 2);
INSERT INTO tbl_App_Componentes (Id, Producto) VALUES (2, 1);
INSERT INTO tbl_App_Componentes VALUES (3, 3, 1, 1);
INSERT INTO tbl_App_Componentes VALUES (4, 50, 1, 1);
INSERT INTO tbl_App_Subproductos VALUES (1, 1, 3, 1, 6);
INSERT INTO tbl_App_Subproductos (Id, Producto) VALUES (2, 50);
INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Productos', 'A', 'N');
INSERT INTO tbl_web_acciones VALUES (2, 'Tbl_App_Productos', 'A', 'N');
INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N');
INSERT INTO tbl_web_acciones VALUES (3, 'Tbl_App_Productos', 'M', 'N');
INSERT INTO tbl_web_acciones VALUES (50, 'Tbl_App_Productos', 'B', 'N');
INSERT INTO tbl_web_acciones VALUES (3, 'Tbl_App_Productos', NULL, 'N');
)sql";

// Empty store code; two families, one all null; a full product of type 3
// with its lines; a type-3 product without lines; a type-1 product whose
// component rows are not sent; a deleted product that still has sub-product
// lines; a product queued twice.
constexpr const char* kCatalogueFile = R"(QOLT_XML_Envelope
 Datos
  S=
  T=Producto
 Familias
  F
   Accion=N
   I=1
   N=Bebidas
   P=10
   Pm=2.5
   M=1
  F
   Accion=N
   I=2
   N=
   P=
   Pm=
   M=
 Productos
  P
   Accion=A
   I=1
   N=Refresco
   De=Lata 355 ml
   C=8.5
   P1=12
   P2=11.5
   P3=11
   P4=10.75
   P5=10.5
   Pr=4
   Ex=97.5
   Cb=7501055300075
   F=1
   M=5
   Ma=200
   Fr=False
   Ca=2
   T=3
   U=1
   Tr=7
   G=True
   Cp=PV-1
   Ct=0
   Cc=1.5
   S=False
   Ps=True
   Mn=0.5
   Mt=1
   Up=24
   Cd=True
   D=False
   Ga=30
   Ie=8
   Pm=False
   In=True
   ISH=0
   Mr=Cola
   MP2=True
   MP2C=12
   MP3=False
   MP3C=0
   MP4=True
   MP4C=48.5
   MP5=False
   MP5C=0.25
   Bc=False
   Dll=True
   Componentes
    C
     I=1
     P=1
     C=20
     Ca=2
    C
     I=2
     P=1
     C=
     Ca=
   Subproductos
    S
     I=1
     P=1
     F=3
     C=1
     Cm=6
  P
   Accion=A
   I=2
   N=Kit
   T=3
   Componentes=
  P
   Accion=M
   I=3
   Ex=0
   Fr=False
   T=1
  P
   Accion=B
   I=50
   Subproductos
    S
     I=2
     P=50
     F=
     C=
     Cm=
  P
   Accion=
   I=3
   Ex=0
   Fr=False
   T=1
)";

void AddCatalogueCompany(TestRoot& root, const std::string& name, const char* switch_value) {
  root.AddCompany(name);
  if (switch_value != nullptr) root.SetSetting(name, 170, switch_value);
}

TEST_P(ProductDocument, WritesFamiliesAndEveryQueuedProductAsTheTablesSay) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  AddCatalogueCompany(root, "productos.mdb", "1");  // no store code row
  root.Company("productos.mdb", kCatalogue);
  AddCatalogueCompany(root, "sin_familias.mdb", "1");
  root.SetSetting("sin_familias.mdb", 169, "010");
  root.Company("sin_familias.mdb",
               "INSERT INTO Tbl_App_Productos (Id, Nombre) VALUES (7, 'X');"
               "INSERT INTO tbl_web_acciones VALUES (7, 'Tbl_App_Productos', 'A', 'N');");

  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

  const std::vector<ExportFile> files = LoggedFiles(root);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(std::regex_match(files[0].name, std::regex(R"(_QOLT_Productos_\d{17}\.xml)")))
      << files[0].name;
  EXPECT_EQ(files[0].dump, kCatalogueFile);
  EXPECT_EQ(files[1].dump,
            "QOLT_XML_Envelope\n Datos\n  S=010\n  T=Producto\n Familias=\n Productos\n  P\n"
            "   Accion=A\n   I=7\n   N=X\n");

  // The sales row is not the catalogue's to claim.
  EXPECT_EQ(root.CompanyRows("productos.mdb", "SELECT Id, Tabla, Status FROM tbl_web_acciones"),
            (Rows{{"1", "Tbl_App_Saldos", "N"}}));
}

TEST_P(ProductDocument, SwitchOffOrNothingQueuedSendsNoFamilies) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  const char* kQueued =
      "INSERT INTO tbl_App_familias (Nombre) VALUES ('F');"
      "INSERT INTO Tbl_App_Productos (Id) VALUES (1);"
      "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Productos', 'A', 'N');";
  AddCatalogueCompany(root, "blanco.mdb", " 1");
  root.Company("blanco.mdb", kQueued);
  AddCatalogueCompany(root, "sin_fila.mdb", nullptr);
  root.Company("sin_fila.mdb", kQueued);
  AddCatalogueCompany(root, "sin_cola.mdb", "1");
  root.Company("sin_cola.mdb", "INSERT INTO tbl_App_familias (Nombre) VALUES ('F');");

  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(root.OutboxFiles(), std::vector<std::string>{});
  EXPECT_EQ(root.LogLines(), std::vector<std::string>{});
  for (const char* name : {"blanco.mdb", "sin_fila.mdb"}) {
    EXPECT_EQ(root.CompanyRows(name, "SELECT Status FROM tbl_web_acciones"), Rows{{"N"}}) << name;
  }
}

// "P<records> C<components> S<sub-products>", with "F" first when the file
// holds the families block.
std::string Shape(const std::string& dump) {
  std::istringstream in(dump);
  std::string line;
  int products = 0, components = 0, subproducts = 0;
  bool families = false;
  while (std::getline(in, line)) {
    families |= line.rfind(" Familias", 0) == 0;
    products += line == "  P";
    components += line == "    C";
    subproducts += line == "    S";
  }
  return std::string(families ? "F " : "") + "P" + std::to_string(products) + " C" +
         std::to_string(components) + " S" + std::to_string(subproducts);
}

TEST_P(ProductDocument, LinesCountAndFamiliesGoIntoTheFirstFileOnly) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  TestRoot root(GetParam());
  AddCatalogueCompany(root, "productos.mdb", "1");
  // Product 1 has 100 component and 100 sub-product lines: with its own
  // record the counter passes 200 and the file closes after it. Then 202
  // products without lines: 201 in the second file, 1 in the third.
  root.Company("productos.mdb", R"sql(
    INSERT INTO tbl_App_familias (Nombre) VALUES ('F');
    INSERT INTO Tbl_App_Productos (Id, TipoProducto) VALUES (1, 3);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
      INSERT INTO tbl_App_Componentes (Producto) SELECT 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
      INSERT INTO tbl_App_Subproductos (Producto) SELECT 1 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 203)
      INSERT INTO tbl_web_acciones SELECT i, 'Tbl_App_Productos', 'A', 'N' FROM n;
  )sql");

  const RunResult run = RunVorta(root);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const std::vector<ExportFile> files = LoggedFiles(root);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(Shape(files[0].dump), "F P1 C100 S100");
  EXPECT_EQ(Shape(files[1].dump), "P201 C0 S0");
  EXPECT_EQ(Shape(files[2].dump), "P1 C0 S0");
  EXPECT_EQ(root.CompanyRows("productos.mdb", "SELECT count(*) FROM tbl_web_acciones"),
            Rows{{"0"}});
}

TEST_P(ProductDocument, MissingDeclaredColumnEndsTheRunAndKeepsTheRowsClaimed) {
  VORTA_SKIP_UNAVAILABLE(GetParam());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tbl_App_Subproductos", "CantidadMaxima"},
      {"Tbl_App_Productos", "Dolares"},
  };
  for (const auto& [table, column] : cases) {
    TestRoot root(GetParam());
    AddCatalogueCompany(root, "productos.mdb", "1");
    root.Company("productos.mdb",
                 "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Productos', 'A', 'N');"
                 "ALTER TABLE " +
                     table + " DROP COLUMN " + column);

    const RunResult run = RunVorta(root);
    EXPECT_EQ(run.exit_code, 1) << column;
    EXPECT_TRUE(MentionsNoCase(run.stderr_text, column)) << run.stderr_text;
    EXPECT_EQ(root.OutboxFiles(), std::vector<std::string>{}) << column;
    const Rows status = root.CompanyRows("productos.mdb", "SELECT Status FROM tbl_web_acciones");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_TRUE(std::regex_match(status[0][0], std::regex(R"(EnP\d{17})"))) << status[0][0];
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, ProductDocument, ::testing::ValuesIn(kAllTestLayers),
                         LayerParamName());

}  // namespace
}  // namespace vorta::testing
