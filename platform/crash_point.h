// Crash points for the recovery tests: the run calls CrashPoint right after
// each durable step of an export (the claim, a synced file, a journal record,
// a rename, a log row, a delete...). They do something only in the test
// program vorta-xml-crash-points, whose sources are compiled with
// VORTA_CRASH_POINTS (CMake option VORTA_CRASH_POINTS); in vorta-xml a crash
// point is an empty inline function, so the shipped program has no trace of
// them. In the test program, VORTA_TEST_CRASH_AT=<step>:<n> in the
// environment ends the process abruptly (no destructor, no flush: _Exit)
// right after the n-th pass of <step>, as a power cut or a kill would end it;
// <step>:<n>:SIGTERM raises SIGTERM there instead, as a service stop would;
// <step>:<n>:WAIT=<file> creates <file>.reached and pauses until <file>
// exists. Several settings are separated by "," (a pause, then a crash).
// Unset, a crash point costs one comparison.
//
// The test program's clock can be pinned too: with
// VORTA_TEST_CLOCK=<ddmmyyyyhhnnsszzz> every reading of the local time gives
// that moment, so that two runs see the same local time (an hour repeated
// when daylight saving time ends, a clock set back).
#pragma once

#include <memory>
#include <string_view>

#include "platform/clock.h"

namespace vorta {

inline constexpr int kCrashExitStatus = 86;

#if defined(VORTA_CRASH_POINTS)
void CrashPoint(std::string_view step);
// The pinned clock VORTA_TEST_CLOCK names; `clock` when it is unset.
std::unique_ptr<Clock> TestClockOr(std::unique_ptr<Clock> clock);
#else
inline void CrashPoint(std::string_view /*step*/) {}
inline std::unique_ptr<Clock> TestClockOr(std::unique_ptr<Clock> clock) { return clock; }
#endif

}  // namespace vorta
