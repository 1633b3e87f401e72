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
  EXPECT_EQ(Parse({"status", "--max-age", "60"}).critical_minutes, 60);
  EXPECT_EQ(Parse({"--settings", "/etc/default/vorta-xml", "check"}).settings_file,
            "/etc/default/vorta-xml");
  const CommandLine after = Parse({"status", "--json", "--settings", "s.txt"});
  EXPECT_EQ(after.settings_file, "s.txt");
  EXPECT_EQ(after.command, Command::kStatus);
  EXPECT_EQ(Parse({"--settings", "s", "--verbose"}).command, Command::kRun);
  const CommandLine resend = Parse({"resend", "a.xml", "--settings", "s", "b.xml"});
  EXPECT_EQ(resend.command, Command::kResend);
  EXPECT_EQ(resend.files, (std::vector<std::string>{"a.xml", "b.xml"}));
}

TEST(CommandLine, HelpAndVersionGoWithAnyCommandAndOptions) {
  const struct {
    std::vector<std::string_view> args;
    Command command;
  } cases[] = {
      {{"-h"}, Command::kHelp},
      {{"/?"}, Command::kHelp},
      {{"--settings", "s", "--help"}, Command::kHelp},
      {{"--settings=s", "-h"}, Command::kHelp},
      {{"--verbose", "--help"}, Command::kHelp},
      {{"-h", "status"}, Command::kHelp},
      {{"status", "-h"}, Command::kHelp},
      {{"status", "-w", "5", "--help"}, Command::kHelp},
      {{"release", "/?"}, Command::kHelp},
      {{"resend", "-h"}, Command::kHelp},
      {{"-V"}, Command::kVersion},
      {{"--settings", "s", "-V"}, Command::kVersion},
      {{"check", "--version"}, Command::kVersion},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.args).command, c.command) << c.args.back();
  }
}

TEST(CommandLine, AValueFollowsItsOptionOrItsEqualsSign) {
  const CommandLine plugin = Parse({"--settings=s.txt", "status", "--warning=10", "--max-age=20"});
  EXPECT_EQ(plugin.settings_file, "s.txt");
  EXPECT_EQ(plugin.warning_minutes, 10);
  EXPECT_EQ(plugin.critical_minutes, 20);
  const CommandLine shorts = Parse({"status", "-w", "5", "-c15"});
  EXPECT_EQ(shorts.warning_minutes, 5);
  EXPECT_EQ(shorts.critical_minutes, 15);
  EXPECT_EQ(Parse({"status", "--critical=7"}).critical_minutes, 7);
  EXPECT_EQ(Parse({"release", "--stamp=01022024101010123", "--company=a=b.mdb"}).company,
            "a=b.mdb");
}

TEST(CommandLine, HelpNamesThisPlatformsSettingsFileAndDefaults) {
  const std::string help = UsageText();
#ifdef _WIN32
  EXPECT_NE(help.find("settings.txt"), std::string::npos) << help;
  EXPECT_NE(help.find("default C:\\)"), std::string::npos) << help;
  EXPECT_NE(help.find("(default access)"), std::string::npos) << help;
  EXPECT_EQ(help.find("/var/lib"), std::string::npos) << help;
#else
  EXPECT_NE(help.find("/etc/default/vorta-xml"), std::string::npos) << help;
  EXPECT_NE(help.find("default /var/lib/vorta-xml)"), std::string::npos) << help;
  EXPECT_NE(help.find("(default sqlite)"), std::string::npos) << help;
#endif
  EXPECT_NE(help.find("--max-age MINUTES"), std::string::npos);
}

TEST(CommandLine, AnythingElseIsAUsageErrorSayingWhat) {
  // status answers in one line; where it may be meant as a monitoring plugin
  // (a threshold option given, or an option status lacks), as its UNKNOWN.
  constexpr UsageReply help = UsageReply::kWithHelp;
  constexpr UsageReply line = UsageReply::kOneLine;
  constexpr UsageReply plugin = UsageReply::kPlugin;
  const struct {
    std::vector<std::string_view> args;
    std::string_view error;
    UsageReply reply;
  } cases[] = {
      {{"--now"}, "unexpected argument \"--now\"", help},
      {{"stats"}, "unknown command \"stats\"", help},
      {{"--json"}, "unexpected argument \"--json\"", help},
      {{"check", "extra"}, "unexpected argument \"extra\"", help},
      {{"release"}, "release needs --stamp STAMP", help},
      {{"release", "--stamp", "0102202410"},
       "--stamp \"0102202410\" is not a claim stamp (the 17 "
       "digits after EnP in the Status)",
       help},
      {{"release", "--stamp"}, "--stamp needs a value", help},
      {{"resend"}, "resend needs the name of at least one archived file", help},
      {{"resend", "a.xml", "--yes"}, "unexpected argument \"--yes\"", help},
      {{"--settings", "a", "--settings", "b"}, "--settings is given twice", help},
      {{"--settings"}, "--settings needs a value", help},
      {{"--help=x"}, "--help takes no value", help},
      {{"status", "--json=yes"}, "--json takes no value", line},
      {{"status", "--settings"}, "--settings needs a value", line},
      {{"status", "--verbose"}, "unexpected argument \"--verbose\"", plugin},
      {{"status", "--yes"}, "unexpected argument \"--yes\"", plugin},
      {{"status", "\x1B[2J"}, "unexpected argument \"\\x1B[2J\"", plugin},
      {{"status", "--warn", "10"}, "unexpected argument \"--warn\"", plugin},
      {{"status", "--crit=5"}, "unexpected argument \"--crit=5\"", plugin},
      {{"status", "--max-agee=15"}, "unexpected argument \"--max-agee=15\"", plugin},
      {{"status", "--json", "-x"}, "unexpected argument \"-x\"", plugin},
      {{"status", "--max-age", "0"},
       "--max-age \"0\" is not a whole number of minutes from 1 to 527040",
       plugin},
      {{"status", "--max-age", "1h"},
       "--max-age \"1h\" is not a whole number of minutes from 1 to 527040",
       plugin},
      {{"status", "--max-age", "5", "--json"},
       "--max-age prints one line: it does not go with --json",
       plugin},
      {{"status", "-w", "5", "-w", "6"}, "-w is given twice", plugin},
      {{"status", "--warning="},
       "--warning \"\" is not a whole number of minutes from 1 to 527040",
       plugin},
      {{"status", "-c", "5", "--settings"}, "--settings needs a value", plugin},
      {{"check", "--max-age", "5"}, "unexpected argument \"--max-age\"", plugin},
      {{"check", "-c", "5"}, "unexpected argument \"-c\"", plugin},
  };
  for (const auto& c : cases) {
    try {
      ParseCommandLine(c.args);
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
      EXPECT_EQ(e.reply(), c.reply) << c.error;
    }
  }
}

}  // namespace
}  // namespace vorta
