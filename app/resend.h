// `vorta-xml resend FILE...`: puts files of the send archive (VORTA_ARCHIVE_DIR)
// back into the outbox under their own names, for a file the sync program lost
// or the data center asks for again. Each is logged in the activity log as a
// file put into the outbox is. It holds the root's run lock while it works, so
// it refuses while a run is in progress, and its temporary files carry the
// lock's tag, so that the next run removes what an interrupted resend left.
#pragma once

#include <iosfwd>

#include "app/command_line.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/front_end.h"
#include "platform/system_settings.h"

namespace vorta {

// Returns the exit status: 0 when every file is back in the outbox, 75 when a
// run holds the lock. Every name is checked before any file is sent: one that
// is refused (a folder part, not archived, still in the outbox, given twice)
// sends none and throws Error naming each. Each file sent is told on `out`.
int ResendCommand(const CommandLine& line, const SystemSettings& settings, Clock& clock,
                  FileSystem& fs, FrontEnd& front_end, std::ostream& out);

}  // namespace vorta
