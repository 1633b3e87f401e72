#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorta {
namespace {

CommandLine Parse(std::vector<std::string_view> args) { return ParseCommandLine(args); }

TEST(CommandLine, CommandsAndTheirOptions) {
  EXPECT_EQ(Parse({}).command, Command::kRun);
  EXPECT_FALSE(Parse({}).verbose);
  EXPECT_TRUE(Parse({"--verbose"}).verbose);
  EXPECT_EQ(Parse({"--help"}).command, Command::kHelp);
  EXPECT_EQ(Parse({"--version"}).command, Command::kVersion);
  EXPECT_EQ(Parse({"status"}).command, Command::kStatus);
  EXPECT_TRUE(Parse({"status", "--json"}).json);
  EXPECT_EQ(Parse({"check", "--json"}).command, Command::kCheck);
  const CommandLine release =
      Parse({"release", "--company", "a.mdb", "--stamp", "01022024101010123", "--yes"});
  EXPECT_EQ(release.command, Command::kRelease);
  EXPECT_EQ(release.stamp, "01022024101010123");
  EXPECT_EQ(release.company, "a.mdb");
  EXPECT_TRUE(release.yes);
  EXPECT_FALSE(Parse({"release", "--stamp", "01022024101010123"}).yes);
}

TEST(CommandLine, AnythingElseIsAUsageErrorSayingWhat) {
  const struct {
    std::vector<std::string_view> args;
    std::string_view error;
  } cases[] = {
      {{"--now"}, "unexpected argument \"--now\""},
      {{"stats"}, "unknown command \"stats\""},
      {{"status", "--verbose"}, "unexpected argument \"--verbose\""},
      {{"--json"}, "unexpected argument \"--json\""},
      {{"check", "extra"}, "unexpected argument \"extra\""},
      {{"release"}, "release needs --stamp STAMP"},
      {{"release", "--stamp", "0102202410"},
       "--stamp \"0102202410\" is not a claim stamp (the 17 "
       "digits after EnP in the Status)"},
      {{"release", "--stamp"}, "--stamp needs a value"},
      {{"status", "--yes"}, "unexpected argument \"--yes\""},
      {{"status", "--help"}, "unexpected argument \"--help\""},
      {{"--verbose", "--help"}, "unexpected argument \"--help\""},
      {{"status", "\x1B[2J"}, "unexpected argument \"\\x1B[2J\""},
  };
  for (const auto& c : cases) {
    try {
      ParseCommandLine(c.args);
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace vorta
