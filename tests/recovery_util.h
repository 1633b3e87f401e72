// What the end-to-end recovery tests share: a store whose every kind needs
// several files, the rows it queues and publishes, the journals and log lines
// a root holds, and the check that every queued row is in exactly one file.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e_util.h"
#include "tests/test_layers.h"
#include "tests/test_util.h"

namespace vorta::testing::recovery {

using Rows = std::vector<std::vector<std::string>>;

// Queue rows by Id and Accion ("-" for a null Accion), counted.
using RowMultiset = std::map<std::pair<std::string, std::string>, int>;

inline constexpr const char* kCompany = "tienda.mdb";

// A store whose every kind needs several files: six queued sales of 100
// movement lines each (two per file), a sale queued twice, a queue row whose
// sale is gone and one with no Accion; six products of 100 sub-product lines;
// stock of six products with 300 warehouse entries each. Other tables' rows
// are never touched.
void AddStore(TestRoot& root);

// The company's queue rows of `tabla`, as the root's layer holds them.
RowMultiset QueuedRows(const TestRoot& root, std::string_view tabla);

// The records of every outbox file of a kind, by I and Accion ("-" when the
// record's Accion is empty).
RowMultiset PublishedRows(const TestRoot& root, std::string_view infix, std::string_view record);

size_t Journals(const TestRoot& root);

std::vector<std::string> FileLines(const TestRoot& root);

// The names of the log's file lines, each line holding the whole name; fails
// the test on a line cut inside its name.
std::vector<std::string> LoggedNames(const TestRoot& root);

// What must hold after a normal run, whatever happened before it: every row
// queued (`sales`, `products`) is in exactly one file, none is left in the
// queue, no temporary file or journal remains, and the log's file lines name
// exactly the outbox's files, once each.
void ExpectExactlyOnce(const TestRoot& root, const RowMultiset& sales, const RowMultiset& products);

// The rows of the store as a whole run publishes them: with the Ids as the
// files show them ("99" for the sale that is gone).
RowMultiset StoreSales();

RowMultiset StoreProducts();

RunResult RunCrashingAt(const TestRoot& root, const std::string& point);

class Recovery : public ::testing::TestWithParam<TestLayer> {
 protected:
  void SetUp() override { VORTA_SKIP_UNAVAILABLE(GetParam()); }
};

// A company whose sales alone are exported (no lines), with sales 1 to
// `count` queued (in WAL mode, as the point of sale keeps it).
void AddSalesStore(TestRoot& root, int count);

// Sales 1..`last`, each queued once.
RowMultiset SalesUpTo(int last);

// The journal of the run's sales claim, the only one left.
std::string SalesJournal(const TestRoot& root);

// The SQL that queues sales `first` to `last`.
std::string QueueSalesSql(int first, int last);

// A sales-only company (`base_de_datos`, under the point-of-sale folder,
// created with its folders) of store code `code` with sales `first` to
// `last` queued. Before the root is published.
void AddSalesCompany(TestRoot& root, const std::string& base_de_datos, std::string_view code,
                     int first, int last);

// Sales `first` to `last` of `base_de_datos` queued, as the layer holds it.
void QueueSales(const TestRoot& root, const std::string& base_de_datos, int first, int last);

// 01:30 on the night daylight saving time ends: the local time repeats.
inline constexpr const char* kRepeatedHour = "VORTA_TEST_CLOCK=06112022013000000";

// Removes the marks of the names issued, as docs/recovery.md offers after a
// clock set far ahead: names issued before may be issued again.
void RemoveNameMarks(const std::string& state_dir);

// After a normal run: the sales of every company in exactly one file
// (`sales`), none queued in `companies`, the log one-to-one with the outbox,
// no journal left.
void ExpectSalesOnce(const TestRoot& root, const std::vector<std::string>& companies,
                     const RowMultiset& sales);

}  // namespace vorta::testing::recovery
