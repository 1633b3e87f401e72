// Program start: with no command, exactly one export run; otherwise one of
// the operator's commands (status, check, release).
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/error_report.h"
#include "app/monitoring.h"
#include "app/program.h"
#include "platform/clock.h"
#include "platform/crash_point.h"
#include "platform/file_system.h"
#include "platform/front_end.h"
#include "platform/system_settings.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  vorta::CommandLine line;
  try {
    line = vorta::ParseCommandLine(args);
  } catch (const vorta::UsageError& e) {
    switch (e.reply()) {
      case vorta::UsageReply::kPlugin:
        // A monitoring agent reads one line on standard output, not the help.
        return vorta::ReportPluginUnknown(std::cout, e.what());
      case vorta::UsageReply::kOneLine:
        std::cerr << "vorta-xml: " << e.what() << " (vorta-xml --help shows the usage)\n";
        return vorta::kExitUsage;
      case vorta::UsageReply::kWithHelp:
        break;
    }
    std::cerr << "vorta-xml: " << e.what() << "\n" << vorta::UsageText();
    return vorta::kExitUsage;
  }
  if (line.command == vorta::Command::kHelp) {
    std::cout << vorta::UsageText();
    return vorta::kExitSuccess;
  }
  if (line.command == vorta::Command::kVersion) {
    std::cout << "vorta-xml " << VORTA_VERSION << '\n';
    return vorta::kExitSuccess;
  }
  auto front_end = vorta::CreateConsoleFrontEnd(std::cerr);
  vorta::SystemSettings settings;
  try {
    settings = vorta::SystemSettings::FromEnvironment(line.settings_file);
  } catch (...) {
    if (vorta::PluginThresholdsOf(line)) {
      return vorta::ReportPluginUnknown(std::cout, vorta::ErrorBoxText(std::current_exception()));
    }
    front_end->ShowError(vorta::ErrorBoxText(std::current_exception()));
    return vorta::kExitFailure;
  }
  // The test program's clock may be pinned (platform/crash_point.h).
  auto clock = vorta::TestClockOr(vorta::CreateSystemClock());
  auto fs = vorta::CreateFileSystem();
  return vorta::RunCommand(line, settings, *front_end, *clock, *fs, std::cout, std::cerr);
}
