// Recovery of claimed exports whose run ended early (crashed, killed, stopped
// or failed). At the start of each company's export, for every claim of its
// database that a journal describes and whose run has ended: files recorded
// but never renamed into place are discarded, every published file gets its
// log row, rows in a published file are deleted, rows in none go back to
// waiting (this run's claim exports them), and one line is logged. Claims
// with no journal (another program's, an older version's) are left alone.
// docs/recovery.md gives the design.
#pragma once

#include <string>

#include "export/exports.h"
#include "platform/file_system.h"

namespace vorta {

// Recovers the ended claims of `claimed.queue` in the connected company's
// database (services.journals). A queue Id whose rows are partly in a
// published file cannot be split by any statement (identical rows are
// indistinguishable), so its remaining rows are written now, as files of the
// interrupted claim, before its rows are deleted. Throws Error naming the
// journal when it is damaged or does not account for the claim's rows; then
// nothing of that claim is deleted or requeued.
void RecoverClaims(const ExportServices& services, const ClaimedKind& claimed);

// The same for the stock export, which claims nothing: its files recorded
// but never renamed into place are discarded, and every published one gets
// its log row. Logs no line of its own.
void RecoverUnclaimedExports(const ExportServices& services);

// At the start of a run, under the run lock: removes the temporary files in
// `outbox` that no journal in the state folder names (a run ended while it
// wrote them). A file a journal names is settled by that claim's recovery;
// when a journal cannot be read, every temporary file is kept.
void RemoveLeftoverTemporaryFiles(FileSystem& fs, const std::string& state_dir,
                                  const std::string& outbox);

}  // namespace vorta
