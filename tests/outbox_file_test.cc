#include "data/outbox_file.h"

#include <gtest/gtest.h>

#include <string>

#include "base/date_time.h"

namespace vorta::testing {
namespace {

constexpr std::string_view kOutboxTestStamp = "07032017090559123";

// Every kind with store codes that end or hold another kind's infix: the
// name read back gives the same store code, kind and stamp, and is a file of
// that store code and kind only.
TEST(OutboxFile, EveryNameMadeIsReadBackAsItsStoreCodeKindAndStamp) {
  const std::string store_codes[] = {"001", "", "_QOLT_Saldos_", "A_QOLT_Productos_B", "0"};
  for (const std::string& store_code : store_codes) {
    for (const ExportKindInfo& kind : kExportKinds) {
      const std::string name = OutboxFileName(store_code, kind.kind, kOutboxTestStamp);
      SCOPED_TRACE(name);
      const std::optional<OutboxFileParts> parts = ParseOutboxFileName(name);
      ASSERT_TRUE(parts);
      EXPECT_EQ(parts->store_code, store_code);
      EXPECT_EQ(parts->kind, kind.kind);
      EXPECT_EQ(parts->stamp, kOutboxTestStamp);
      const std::optional<DateTime> stamp = StampOfFileName(name);
      ASSERT_TRUE(stamp);
      EXPECT_EQ(ToMilliseconds(*stamp), ToMilliseconds(MakeDateTime(2017, 3, 7, 9, 5, 59, 123)));
      for (const ExportKindInfo& other : kExportKinds) {
        EXPECT_EQ(IsOutboxFileOf(name, store_code, other.kind), other.kind == kind.kind);
      }
      EXPECT_FALSE(IsOutboxFileOf(name, store_code + "1", kind.kind));
      EXPECT_FALSE(IsOutboxFileOf(name, "1" + store_code, kind.kind));
      EXPECT_LE(name.size(), LongestOutboxFileName(store_code).size());
    }
  }
  EXPECT_EQ(LongestOutboxFileName("001"), "001_QOLT_Existencias_00000000000000000.xml");
}

TEST(OutboxFile, NamesOfAnotherFormAreNoFileOfAnyKind) {
  const std::string_view names[] = {
      "001_QOLT_Saldos_07032017090559123.XML",   // another suffix
      "001_QOLT_Saldos_0703201709055912.xml",    // 16 digits
      "001_QOLT_Saldos_0703201709055912x.xml",   // a stamp that is no number
      "001_QOLT_Saldo_07032017090559123.xml",    // no kind's infix
      "001_QOLT_Saldos_07032017090559123.xml~",  // something after the suffix
      "07032017090559123.xml",
      "",
  };
  for (const std::string_view name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ParseOutboxFileName(name));
    for (const ExportKindInfo& kind : kExportKinds)
      EXPECT_FALSE(IsOutboxFileOf(name, "001", kind.kind));
  }
  // The stamp alone is read from any name that ends with one.
  const std::optional<DateTime> stamp = StampOfFileName("x07032017090559123.xml");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(ToMilliseconds(*stamp), ToMilliseconds(MakeDateTime(2017, 3, 7, 9, 5, 59, 123)));
  EXPECT_FALSE(StampOfFileName("001_QOLT_Saldos_99999999999999999.xml")) << "no time";
}

// A stored line is cut to the log's length: cut inside the name it names no
// file; cut in its tail it still names the file whole.
TEST(OutboxFile, ALogLineNamesItsFileOnlyWhileTheNameIsWhole) {
  const std::string name = OutboxFileName("001", ExportKind::kSales, kOutboxTestStamp);
  const std::string line = "07-mar-2017 09:05" + FileCreatedText(name);
  EXPECT_EQ(line, "07-mar-2017 09:05 -- Archivo " + name + "Creado.");
  EXPECT_EQ(FileNameOfLogLine(line), name);
  EXPECT_TRUE(LogLineNamesFile(line, name));
  EXPECT_EQ(FileOfLogLine(line, "001", ExportKind::kSales), name);
  EXPECT_FALSE(FileOfLogLine(line, "001", ExportKind::kProducts)) << "another kind";
  EXPECT_FALSE(FileOfLogLine(line, "01", ExportKind::kSales)) << "another store code";
  EXPECT_NE(line.find(FileCreatedHeadOf("001", ExportKind::kSales)), std::string::npos);

  const std::string tail_cut = line.substr(0, line.size() - 3);
  EXPECT_FALSE(FileNameOfLogLine(tail_cut));
  EXPECT_TRUE(LogLineNamesFile(tail_cut, name));
  EXPECT_EQ(FileOfLogLine(tail_cut, "001", ExportKind::kSales), name);

  const std::string name_cut = line.substr(0, line.size() - kFileCreatedTail.size() - 1);
  EXPECT_FALSE(FileNameOfLogLine(name_cut));
  EXPECT_FALSE(LogLineNamesFile(name_cut, name));
  EXPECT_FALSE(FileOfLogLine(name_cut, "001", ExportKind::kSales));
}

}  // namespace
}  // namespace vorta::testing
