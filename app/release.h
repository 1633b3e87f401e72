// `vorta-xml release --stamp STAMP [--company DATABASE] [--yes]`: puts the
// rows of a claim back to waiting (Status "N"), for the operator who has
// checked that none of its files reached the outbox or the data center. Only
// a claim that no journal describes (one left by another program, an older
// version, or a journal lost with the state folder): a journaled claim is the
// next run's to recover. It holds the root's run lock while it works, so it
// refuses while a run is in progress and no run starts meanwhile. A claim a
// run may still be exporting (younger than a run may last: a run of another
// root sharing the database, whose journal this root cannot see) is refused
// unless --force. Without --yes it only says what it would do.
#pragma once

#include <iosfwd>

#include "app/command_line.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/front_end.h"
#include "platform/system_settings.h"

namespace vorta {

// Returns the exit status: 0 when the claim was released (or, without --yes,
// could be), 1 when it is refused or not found, 75 when a run holds the lock.
// What it did or would do goes to `out`; a refusal to `front_end`.
int ReleaseCommand(const CommandLine& line, const SystemSettings& settings, Clock& clock,
                   FileSystem& fs, FrontEnd& front_end, std::ostream& out);

}  // namespace vorta
