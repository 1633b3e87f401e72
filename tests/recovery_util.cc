/*
 * Builds company databases with known queues, runs the program against them, and turns what it
 * leaves behind into values a test can compare. Queue rows and published records are both reduced
 * to a RowMultiset keyed by Id and Accion, so a row lost, doubled or changed shows up as a plain
 * inequality. A test fills a root first, may stop a run at a named point, lets a normal run
 * finish, and then calls one of the two Expect functions, which read the outbox, queue, log and
 * state folder together.
 */
#include "tests/recovery_util.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#include "base/utf8.h"
#include "data/claim_journal.h"
#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "data/state_folder.h"
#include "tests/schema.h"

namespace vorta::testing::recovery {

namespace fs = std::filesystem;

void AddStore(TestRoot& root) {
  root.AddCompany(kCompany);
  for (int id :
       {KindInfo(ExportKind::kSales).switch_id, KindInfo(ExportKind::kProducts).switch_id,
        KindInfo(ExportKind::kStock).switch_id, KindInfo(ExportKind::kSales).part_switch_id}) {
    root.SetSetting(kCompany, id, "1");
  }
  root.SetSetting(kCompany, kStoreCodeSetting, "001");
  // Integer division deals the generated numbers into equal blocks: i / 100 sends 0 to 99 to Id 1
  // and 500 to 599 to Id 6, and i / 300 does the same with 0 to 1799. The queue rows must stay in
  // step with StoreSales() and StoreProducts(), and ExpectExactlyOnce() looks for the single
  // Tbl_App_Clientes row afterwards.
  root.Company(kCompany, R"sql(
    BEGIN;
    INSERT INTO Tbl_App_Saldos (Id, Total) VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (6, 6);
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599)
      INSERT INTO tbl_app_kardex (Saldo, Cantidad) SELECT 1 + i / 100, i FROM n;
    INSERT INTO tbl_App_familias (Id, Nombre) VALUES (1, 'Bebidas');
    INSERT INTO Tbl_App_Productos (Id, Nombre, TipoProducto)
      VALUES (1, 'a', 1), (2, 'b', 1), (3, 'c', 1), (4, 'd', 1), (5, 'e', 1), (6, 'f', 1);
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599)
      INSERT INTO tbl_App_Subproductos (Producto, CantidadMinima) SELECT 1 + i / 100, i FROM n;
    INSERT INTO Tbl_App_Almacenes (Id, Almacen) VALUES (1, 'Centro');
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1799)
      INSERT INTO Tbl_App_Existencias (Producto, Almacen, Existencia) SELECT 1 + i / 300, 1, i FROM n;
    INSERT INTO tbl_web_acciones VALUES
      (1, 'Tbl_App_Saldos', 'Alta', 'N'), (2, 'Tbl_App_Saldos', 'Alta', 'N'),
      (3, 'Tbl_App_Saldos', 'Alta', 'N'), (99, 'Tbl_App_Saldos', 'Baja', 'N'),
      (4, 'Tbl_App_Saldos', 'Alta', 'N'), (5, 'Tbl_App_Saldos', 'Alta', 'N'),
      (6, 'Tbl_App_Saldos', 'Cambio', 'N'), (1, 'Tbl_App_Saldos', 'Alta', 'N'),
      (2, 'Tbl_App_Saldos', NULL, 'N'),
      (1, 'Tbl_App_Productos', 'Alta', 'N'), (2, 'Tbl_App_Productos', 'Alta', 'N'),
      (3, 'Tbl_App_Productos', 'Alta', 'N'), (4, 'Tbl_App_Productos', 'Cambio', 'N'),
      (5, 'Tbl_App_Productos', 'Alta', 'N'), (6, 'Tbl_App_Productos', 'Alta', 'N'),
      (1, 'Tbl_App_Productos', 'Alta', 'N'),
      (7, 'Tbl_App_Clientes', 'Alta', 'N');
    COMMIT;)sql");
}

RowMultiset QueuedRows(const TestRoot& root, std::string_view tabla) {
  RowMultiset rows;
  // A null Accion becomes "-" here, as an empty one does in PublishedRows(), so both results
  // compare with the same expected map. The size() of the result counts distinct pairs, not rows.
  for (const auto& row : root.CompanyRows(kCompany,
                                          "SELECT Id, coalesce(Accion, '-') FROM tbl_web_acciones "
                                          "WHERE Tabla = '" +
                                              std::string(tabla) + "'")) {
    ++rows[{row[0], row[1]}];
  }
  return rows;
}

RowMultiset PublishedRows(const TestRoot& root, std::string_view infix, std::string_view record) {
  RowMultiset rows;
  for (const std::string& name : root.OutboxFiles()) {
    if (name.find(infix) == std::string::npos) continue;
    std::istringstream dump(DumpXml(ReadFile(root.Outbox() + "/" + name)));
    std::string line, id, accion;
    bool in_record = false;
    const auto flush = [&] {
      if (in_record) ++rows[{id, accion.empty() ? "-" : accion}];
      id.clear();
      accion.clear();
    };
    // Indentation carries the structure of the dump: two spaces open a record, three hold a field
    // of it, and a line with just one space ends it. Deeper lines match none of the prefixes and
    // are passed over.
    while (std::getline(dump, line)) {
      if (line == "  " + std::string(record)) {
        // Records may follow one another with no line between, so the start of one also closes the
        // last.
        flush();
        in_record = true;
      } else if (line.rfind("   Accion=", 0) == 0) {
        accion = line.substr(10);
      } else if (line.rfind("   I=", 0) == 0) {
        id = line.substr(5);
      } else if (line.size() > 1 && line[0] == ' ' && line[1] != ' ') {
        flush();
        in_record = false;
      }
    }
    // The last record of a file may have no later line to close it.
    flush();
  }
  return rows;
}

size_t Journals(const TestRoot& root) {
  size_t count = 0;
  // The recursive iterator throws on a missing folder, so a state folder that does not exist is
  // counted as holding no journals.
  if (!fs::exists(root.StateDir())) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(root.StateDir())) {
    count += entry.path().extension() == ".journal";
  }
  return count;
}

// Sorted with duplicates kept, so a file logged twice makes the list differ from OutboxFiles().
std::vector<std::string> FileLines(const TestRoot& root) {
  std::vector<std::string> names;
  for (const std::string& line : root.LogLines()) {
    const size_t at = line.find(" -- Archivo ");
    if (at == std::string::npos) continue;
    EXPECT_TRUE(line.ends_with("Creado.")) << line;
    // The marker is 12 characters long and the closing "Creado." 7, with no space before it: " --
    // Archivo a.xmlCreado." yields "a.xml".
    names.push_back(line.substr(at + 12, line.size() - at - 12 - 7));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> LoggedNames(const TestRoot& root) {
  // The nested optional groups accept any beginning of "Creado.", from nothing at all to the whole
  // word, so a line cut after the name still matches. One cut within the 17 digits or ".xml" does
  // not.
  static const std::regex kFileLine(R"(.* -- Archivo (.*_\d{17}\.xml)(C(r(e(a(d(o\.?)?)?)?)?)?)?)");
  std::vector<std::string> names;
  for (const std::string& line : root.LogLines()) {
    if (line.find(" -- Archivo ") == std::string::npos) continue;
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kFileLine)) << line;
    if (!match.empty()) names.push_back(match[1]);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectExactlyOnce(const TestRoot& root, const RowMultiset& sales,
                       const RowMultiset& products) {
  EXPECT_EQ(PublishedRows(root, "_QOLT_Saldos_", "S"), sales);
  EXPECT_EQ(PublishedRows(root, "_QOLT_Productos_", "P"), products);
  EXPECT_TRUE(QueuedRows(root, "Tbl_App_Saldos").empty());
  EXPECT_TRUE(QueuedRows(root, "Tbl_App_Productos").empty());
  // Rows of a table that is not exported must survive the run; size() is 1 because AddStore()
  // queues one such row.
  EXPECT_EQ(QueuedRows(root, "Tbl_App_Clientes").size(), 1u);
  std::vector<std::string> files = root.OutboxFiles();
  for (const std::string& name : files) EXPECT_TRUE(name.ends_with(".xml")) << name;
  EXPECT_EQ(FileLines(root), files);
  EXPECT_EQ(Journals(root), 0u);
  if (fs::exists(root.StateDir())) {
    for (const auto& entry : fs::recursive_directory_iterator(root.StateDir())) {
      EXPECT_NE(entry.path().extension(), ".new") << entry.path();
    }
  }
}

RowMultiset StoreSales() {
  // Sale 1 is queued twice with the same Accion and counts 2 under one key, while sale 2 has one
  // row with "Alta" and one with null, hence two keys. The counts add up to the nine sales rows of
  // AddStore().
  return {{{"1", "Alta"}, 2}, {{"2", "Alta"}, 1}, {{"3", "Alta"}, 1},   {{"99", "Baja"}, 1},
          {{"4", "Alta"}, 1}, {{"5", "Alta"}, 1}, {{"6", "Cambio"}, 1}, {{"2", "-"}, 1}};
}

RowMultiset StoreProducts() {
  return {{{"1", "Alta"}, 2},   {{"2", "Alta"}, 1}, {{"3", "Alta"}, 1},
          {{"4", "Cambio"}, 1}, {{"5", "Alta"}, 1}, {{"6", "Alta"}, 1}};
}

RunResult RunCrashingAt(const TestRoot& root, const std::string& point) {
  // The point travels to the child process as an environment variable, in the form "claimed:1".
  // The result is returned unchecked, so the caller judges the exit code.
  return RunVorta(root, {"VORTA_TEST_CRASH_AT=" + point});
}

void AddSalesStore(TestRoot& root, int count) {
  root.AddCompany(kCompany);
  root.SetSetting(kCompany, KindInfo(ExportKind::kSales).switch_id, "1");
  root.SetSetting(kCompany, kStoreCodeSetting, "001");
  // SQLite cannot switch to WAL inside a transaction, so this runs apart from the BEGIN below. The
  // mode is kept in the database file and holds for later connections.
  root.Company(kCompany, "PRAGMA journal_mode=wal;");
  // The recursive query emits its first row before testing the limit, so a count of 0 would still
  // queue sale 1 without this return.
  if (count == 0) return;
  root.Company(kCompany,
               "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(count) +
                   ") INSERT INTO Tbl_App_Saldos (Id, Total) SELECT i, i FROM n;"
                   "INSERT INTO tbl_web_acciones SELECT Id, 'Tbl_App_Saldos', 'Alta', 'N' "
                   "FROM Tbl_App_Saldos; COMMIT;");
}

RowMultiset SalesUpTo(int last) {
  RowMultiset rows;
  for (int id = 1; id <= last; ++id) rows[{std::to_string(id), "Alta"}] = 1;
  return rows;
}

std::string SalesJournal(const TestRoot& root) {
  // Returns the first match in an unspecified order, so the result is definite only while one
  // sales journal exists. The state folder must exist, or the iterator throws.
  for (const auto& entry : fs::recursive_directory_iterator(root.StateDir())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("Tbl_App_Saldos-") && name.ends_with(".journal"))
      return Utf8FromPath(entry.path());
  }
  ADD_FAILURE() << "no sales journal";
  return {};
}

std::string QueueSalesSql(int first, int last) {
  // The range on the second INSERT keeps sales already in the table from being queued again: after
  // 1 to 3, a call with 4 and 6 queues just 4, 5 and 6. One transaction means a concurrent run
  // sees the whole batch or none of it.
  return "BEGIN; WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
         " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) +
         ") INSERT INTO Tbl_App_Saldos (Id, Total) SELECT i, i FROM n;"
         "INSERT INTO tbl_web_acciones SELECT Id, 'Tbl_App_Saldos', 'Alta', 'N' FROM "
         "Tbl_App_Saldos WHERE Id >= " +
         std::to_string(first) + " AND Id <= " + std::to_string(last) + "; COMMIT;";
}

void AddSalesCompany(TestRoot& root, const std::string& base_de_datos, std::string_view code,
                     int first, int last) {
  // The database name may include subfolders, which have to exist before a file can be created in
  // them.
  fs::create_directories(PathOf(root.CompanyFile(base_de_datos)).parent_path());
  root.AddCompany(base_de_datos);
  root.SetSetting(base_de_datos, KindInfo(ExportKind::kSales).switch_id, "1");
  root.SetSetting(base_de_datos, kStoreCodeSetting, code);
  root.Company(base_de_datos, QueueSalesSql(first, last));
}

void QueueSales(const TestRoot& root, const std::string& base_de_datos, int first, int last) {
  // Publishing comes first, and the rows then go in through the store that holds the published
  // root, not through root.Company() as during set-up.
  root.Publish();
  root.store().Exec(root.CompanyFile(base_de_datos), QueueSalesSql(first, last));
}

void RemoveNameMarks(const std::string& state_dir) {
  // Looks only at the top level of the state folder; journals and other entries stay.
  for (const auto& entry : fs::directory_iterator(PathOf(state_dir))) {
    if (Utf8FromPath(entry.path().filename()).starts_with("names-")) fs::remove(entry.path());
  }
}

void ExpectSalesOnce(const TestRoot& root, const std::vector<std::string>& companies,
                     const RowMultiset& sales) {
  // The files of all companies are counted together, so a sale Id used by two companies is
  // expected with a count of 2.
  EXPECT_EQ(PublishedRows(root, "_QOLT_Saldos_", "S"), sales);
  for (const std::string& company : companies) {
    // Counts the whole queue table, not just sales, so these companies must have nothing else
    // queued.
    EXPECT_EQ(root.CompanyRows(company, "SELECT count(*) FROM tbl_web_acciones"), (Rows{{"0"}}))
        << company;
  }
  EXPECT_EQ(FileLines(root), root.OutboxFiles());
  EXPECT_EQ(Journals(root), 0u);
  // Unlike ExpectExactlyOnce(), this needs the state folder to exist, because the iterator throws
  // when it does not.
  for (const auto& entry : fs::recursive_directory_iterator(PathOf(root.StateDir()))) {
    EXPECT_NE(entry.path().extension(), ".ended") << "kept with no claim left to need it";
  }
}

}  // namespace vorta::testing::recovery
