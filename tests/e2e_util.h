// End-to-end fixtures: a root folder laid out as the program expects it (the
// default point-of-sale database with its company list, company databases,
// the data-center database and the outbox), a runner for the real binary, and
// a compact dump of export files for whole-document comparisons.
#pragma once

#include <memory>

#include <string>
#include <string_view>
#include <vector>

#include "tests/test_layers.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta::testing {

class TestRoot {
 public:
  // Lays out the folders, the default point-of-sale database (empty company
  // list), the data-center database with tbl_app_log and the outbox folder,
  // all SQLite files; the first run makes them the data of `layer`.
  // REQUIRES: the layer is available (VORTA_SKIP_UNAVAILABLE).
  // With `folder`, the root is that folder (created) of the temporary one.
  explicit TestRoot(TestLayer layer = TestLayer::kSqlite, std::string_view folder = {});

  const std::string& path() const { return root_; }
  std::string PosDefault() const;
  std::string DataCenter() const;
  std::string Outbox() const;
  // The state folder the runs are given (VORTA_STATE_DIR); created by the run.
  std::string StateDir() const;
  std::string CompanyFile(std::string_view base_de_datos) const;

  // Adds a row to the company list; with `create`, also creates the company
  // database with every table (and no rows) under the point-of-sale folder.
  void AddCompany(std::string_view base_de_datos, bool create = true);
  // Sets setting `id` of a company to `value` (inserting the row).
  void SetSetting(std::string_view base_de_datos, int id, std::string_view value);
  // Runs SQL on a company database.
  void Company(std::string_view base_de_datos, std::string_view sql);

  // The Desc of every log row, in Id order, as the layer holds it.
  std::vector<std::string> LogLines() const;
  // The rows of `sql` on a company database as the layer holds it; the SQL
  // must read the same on SQLite and PostgreSQL.
  std::vector<std::vector<std::string>> CompanyRows(std::string_view base_de_datos,
                                                    std::string_view sql) const;
  // Before a run: the SQLite files become the layer's data (once).
  void Publish() const;
  const LayerStore& store() const { return *store_; }
  // The outbox file names, sorted by name.
  std::vector<std::string> OutboxFiles() const;

 private:
  // `name` (with "/" between folders) in the root.
  std::string At(std::string_view name) const;

  TempDir dir_;
  std::string root_;
  std::unique_ptr<LayerStore> store_;
  mutable bool published_ = false;
};

struct RunResult {
  int exit_code = -1;  // 128 + the signal when a signal ended it
  std::string stderr_text;
  std::string stdout_text;
};

// A run of the binary started and not yet waited for.
struct RunningVorta {
  std::unique_ptr<ChildProcess> process;  // null when it could not start
  std::string stderr_path;
  std::string stdout_path;
};

// Runs the real vorta-xml binary with VORTA_ROOT = root, the root's database
// layer, VORTA_STATE_DIR = root.StateDir() and the format settings pinned to a
// fixed, machine-independent record; `extra_env` items are "NAME=value" and win.
RunResult RunVorta(const TestRoot& root, const std::vector<std::string>& extra_env = {},
                   const std::vector<std::string>& args = {});
// RunVorta in two steps, for runs side by side or killed from outside.
RunningVorta StartVorta(const TestRoot& root, const std::vector<std::string>& extra_env = {},
                        const std::vector<std::string>& args = {});
RunResult WaitVorta(RunningVorta& run);

// A compact indented dump of an XML file: one line per element, "name" for
// an element with children, "name=text" for one with text (or none). Checks
// the declaration and fails the test on anything not well-formed.
std::string DumpXml(std::string_view xml);

// An export file as the run left it: its name and its DumpXml.
struct ExportFile {
  std::string name;
  std::string dump;
};

// The files that the log's " -- Archivo <name>Creado." lines name, in log
// order, each parsed. Fails the test when a log line is of another form or the
// outbox holds anything but exactly the logged files.
std::vector<ExportFile> LoggedFiles(const TestRoot& root);

// Whether `text` holds `name` with ASCII letters compared without case: a
// server may name a column as it folds it ("producto" for Producto).
bool MentionsNoCase(std::string_view text, std::string_view name);

// The time prefix pattern's text is machine time: replaces a leading
// "dd/Mmm/yyyy HH:MM" in `line` with "<time>" so log lines compare literally.
std::string MaskTime(const std::string& line);

}  // namespace vorta::testing
