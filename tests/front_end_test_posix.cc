// Under the service the console front end's standard error is the journal's
// stream: each line carries its priority, and a recovery is a warning line
// there while an export stays silent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/front_end.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

// What the front end writes to standard error with `journal_stream` set, run
// through `use`.
template <typename Use>
std::string JournalLines(bool journal_stream, Use use) {
  testing::TempDir dir;
  const std::string path = dir / "stderr";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  struct stat info {};
  EXPECT_EQ(::fstat(file, &info), 0);
  std::cerr.flush();
  const int saved = ::dup(2);
  ::dup2(file, 2);
  ::close(file);
  const std::string named = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  ::setenv("JOURNAL_STREAM", journal_stream ? named.c_str() : "0:0", 1);
  use(*CreateConsoleFrontEnd(std::cerr));
  std::cerr.flush();
  ::unsetenv("JOURNAL_STREAM");
  ::dup2(saved, 2);
  ::close(saved);
  return testing::ReadFile(path);
}

TEST(FrontEndPosix, ARecoveryIsAWarningLineInTheJournalAndAnExportNothing) {
  const auto use = [](FrontEnd& front_end) {
    front_end.LogEvent(FrontEnd::Event::kExported, "Export run: 3 files published.");
    front_end.LogEvent(FrontEnd::Event::kRecovered, "Recovered 1 interrupted export(s).");
    front_end.ShowError("it failed.");
  };
  EXPECT_EQ(JournalLines(true, use),
            "<4>QOLT Vorta XML: Recovered 1 interrupted export(s).\n"
            "<3>QOLT Vorta XML: it failed.\n");
  // Elsewhere the recovery goes to syslog: the terminal keeps only the failure.
  EXPECT_EQ(JournalLines(false, use), "QOLT Vorta XML: it failed.\n");
}

}  // namespace
}  // namespace vorta
