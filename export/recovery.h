// Recovery of claimed exports whose run ended early (crashed, killed, stopped
// or failed). At the start of each company's export, for every claim of its
// database that a journal describes and whose run has ended: files recorded
// but never renamed into place are discarded, every published file gets its
// log row, rows in a published file are deleted, rows in none go back to
// waiting (this run's claim exports them), and one line is logged. Claims
// with no journal (another program's, an older version's) are left alone.
// docs/recovery.md gives the design.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/activity_log.h"
#include "data/claim_journal.h"
#include "export/exports.h"
#include "platform/file_system.h"

namespace vorta {

// What the activity log shows of a journaled file's row.
enum class LogEvidence {
  kNone,         // no row holds the file's Desc, or none can be the file's
                 // (another root's journal, its temporary file present)
  kBeforeClaim,  // only rows older than the claim (up to the journal's log
                 // mark): another file's, of the same name and minute
  kCut,          // the Desc is cut inside the file's name: files a few
                 // seconds apart share it, so no row can be this file's
  kOfThisFile,   // a row after the mark whose Desc holds the whole name
};

// What recovery knows of one journaled file, from durable evidence only.
struct FileEvidence {
  JournalFile::State recorded;  // the journal's: recorded before its rename, or settled
  bool temp_present;            // its temporary file is in the outbox
  bool name_present;            // a file of its name is in the outbox
  LogEvidence log;
};

// Whether the file was published, as docs/recovery.md gives the rule: a
// settlement the journal records holds; a log row that can be no other
// file's or its name in the outbox proves the rename; its temporary file
// without its name proves there was none; with neither (the rename done,
// then the file taken by the sync program before the log row was written)
// it counts as published.
bool WasPublished(const FileEvidence& evidence);

// The names of files of the journal's export that the outbox or the log
// holds but no journal records: a file of its store code and kind (`infix`)
// that the log names after the journal's log mark and in no row at or
// before it (a file named before the claim began, such as one re-sent, is
// another claim's: names are never issued twice), or that lies in the
// outbox, stamped no earlier than the claim, with no log row at all (another
// root sharing the outbox and the database can make such a file appear until
// the sync program takes it). `recorded` holds the names every journal
// of the database records. Any such file means the journal lost records
// (cut or damaged): its claim cannot be settled from it.
std::vector<std::string> FilesBeyondJournal(FileSystem& fs, ActivityLog& log,
                                            const JournalContents& journal, std::string_view infix,
                                            const std::set<std::string>& recorded);

// Recovers the ended claims of `claimed.queue` in the connected company's
// database (services.journals). A queue Id whose rows are partly in a
// published file cannot be split by any statement (identical rows are
// indistinguishable), so its remaining rows are written now, as files of the
// interrupted claim, before its rows are deleted. Rows the point of sale
// changed or added with the stamp after the crash are decided by the files
// the journal settled as published (docs/recovery.md). Throws Error naming
// the journal when it is damaged; then nothing of that claim is deleted or
// requeued.
void RecoverClaims(const ExportServices& services, const ClaimedKind& claimed);

// Throws Error naming the journal when FilesBeyondJournal finds a file that
// no journal in the state folder `state_dir` records, read again after the
// outbox and the log (FileNamesOfEveryJournal: ended claims of the store
// code and kind included): its claim cannot be settled from it, and nothing
// is deleted or requeued.
void CheckNothingBeyondJournal(FileSystem& fs, ActivityLog& log, const JournalContents& journal,
                               std::string_view infix, const std::string& state_dir,
                               const std::set<std::string>& recorded);

// The name infix of the files of a claim of `kind`.
std::string_view FileInfixOf(QueueKind kind);

// The same for the stock export, which claims nothing: its files recorded
// but never renamed into place are discarded, and every published one gets
// its log row. Logs no line of its own.
void RecoverUnclaimedExports(const ExportServices& services);

// At the start of a run, under the run lock: removes the temporary files in
// `outbox` of this run lock's tag (TemporaryFileTag: a run holding the same
// lock wrote them, and has ended) that no journal in the state folder names.
// Another root's files, and another machine's, are never touched, even where
// outboxes are shared. A file a journal names is settled by that claim's
// recovery; when a journal cannot be read, every temporary file is kept.
void RemoveLeftoverTemporaryFiles(FileSystem& fs, const std::string& state_dir,
                                  const std::string& outbox, std::string_view tag);

}  // namespace vorta
