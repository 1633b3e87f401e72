// The program's start: runs the command of the command line with the platform
// objects that main builds once (front end, clock, file system): one export
// run, which builds every object of the run from the system settings, or one
// of the operator's commands.
#pragma once

#include <iosfwd>
#include <optional>

#include "app/command_line.h"
#include "app/monitoring.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/front_end.h"
#include "platform/system_settings.h"

namespace vorta {

// 75 is EX_TEMPFAIL of sysexits.h: try again later.
enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2, kExitRunInProgress = 75 };

// One export run. Returns kExitSuccess when every company was processed,
// kExitFailure when the run ended on a failure (already shown through
// `front_end`), and kExitRunInProgress, having touched nothing, when another
// run on the same root holds the run lock. With `verbose`, writes there one
// line per file published and a summary per company.
int RunProgram(const SystemSettings& settings, FrontEnd& front_end, Clock& clock, FileSystem& fs,
               std::ostream* verbose = nullptr);

// The command of `line` (not help or version): the export run (its verbose
// lines on `err`), or one of the operator's commands writing its report to
// `out`. Returns the exit status.
int RunCommand(const CommandLine& line, const SystemSettings& settings, FrontEnd& front_end,
               Clock& clock, FileSystem& fs, std::ostream& out, std::ostream& err);

// The thresholds of status as a monitoring plugin; none for any other call.
std::optional<PluginThresholds> PluginThresholdsOf(const CommandLine& line);

}  // namespace vorta
