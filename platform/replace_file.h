// Whole files that readers must never see half-written (the metrics file a
// monitoring agent collects at any moment): the new content goes into a
// temporary file beside the target, is synced, and replaces the target in one
// rename, so a reader finds the old file or the new one.
#pragma once

#include <string>
#include <string_view>

namespace vorta {

// Replaces the file `path` (created when missing) by `content`. The temporary
// file is `path` + ".tmp"; it is removed when the replacement fails. On POSIX
// the file is mode 0644 whatever the process's umask, so an agent running as
// another user can read it; on Windows it takes the folder's inherited rights.
// Throws Error "<path>: <reason>".
void ReplaceFileContents(const std::string& path, std::string_view content);

}  // namespace vorta
