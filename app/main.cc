// Program start: with no arguments, exactly one export run.
#include <cstring>
#include <iostream>

#include "app/program.h"
#include "platform/clock.h"
#include "platform/front_end.h"
#include "platform/system_settings.h"

namespace {

constexpr const char* kUsage =
    "usage: vorta-xml [--help | --version]\n"
    "With no arguments, runs one export run: every company of the company list is\n"
    "exported into the outbox folder. Settings come from the environment:\n"
    "  VORTA_ROOT             folder standing for C:\\ (default /)\n"
    "  VORTA_POS_PASSWORD     point-of-sale database password\n"
    "  VORTA_DC_PASSWORD      data-center database password\n"
    "  VORTA_FORMAT_SETTINGS  file pinning fields of the format settings\n"
    "Exit status: 0 every company processed, 1 the run ended on a failure, 2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::cout << kUsage;
    return vorta::kExitSuccess;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "vorta-xml " << VORTA_VERSION << '\n';
    return vorta::kExitSuccess;
  }
  if (argc != 1) {
    std::cerr << kUsage;
    return vorta::kExitUsage;
  }
  const vorta::SystemSettings settings = vorta::SystemSettings::FromEnvironment();
  auto front_end = vorta::CreateConsoleFrontEnd(std::cerr);
  auto clock = vorta::CreateSystemClock();
  return vorta::RunProgram(settings, *front_end, *clock);
}
