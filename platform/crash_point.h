// Crash points for tests: the run calls CrashPoint right after each durable
// step of an export (the claim, a synced file, a journal record, a rename, a
// log row, a delete...). With VORTA_TEST_CRASH_AT=<step>:<n> in the
// environment the process ends abruptly (no destructor, no flush: _Exit)
// right after the n-th pass of <step>, as a power cut or a kill would end it;
// with <step>:<n>:SIGTERM it raises SIGTERM there instead, as a service stop
// would. Unset, a crash point costs one comparison.
#pragma once

#include <string_view>

namespace vorta {

inline constexpr int kCrashExitStatus = 86;

void CrashPoint(std::string_view step);

}  // namespace vorta
