// The program's start: builds every object of the run from the system
// settings, runs one export run and reports its outcome through the front end.
#pragma once

#include "platform/clock.h"
#include "platform/front_end.h"
#include "platform/system_settings.h"

namespace vorta {

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// One export run. Returns kExitSuccess when every company was processed and
// kExitFailure when the run ended on a failure (already shown through `front_end`).
int RunProgram(const SystemSettings& settings, FrontEnd& front_end, Clock& clock);

}  // namespace vorta
