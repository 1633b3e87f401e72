// The rules by which the recovery of an interrupted export
// (export/claimed_export.h) decides, from durable evidence only: whether a
// journaled file was published, what becomes of each claimed row, whether a
// journal lost records; and the temporary files a run may remove at its
// start. docs/recovery.md gives the design.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/activity_log.h"
#include "data/claim_journal.h"
#include "data/queue.h"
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
  JournalFile::State recorded;  // the journal's: recorded before its rename, or decided
  bool temp_present;            // its temporary file is in the outbox
  bool name_present;            // a file of its name is in the outbox
  LogEvidence log;
};

// Whether the file was published, as docs/recovery.md gives the rule: a
// decision the journal records holds; a log row that can be no other
// file's or its name in the outbox proves the rename; its temporary file
// without its name proves there was none; with neither (the rename done,
// then the file taken by the sync program before the log row was written)
// it counts as published.
bool WasPublished(const FileEvidence& evidence);

// What becomes of the rows of one queue Id that still hold the claim's stamp.
enum class IdFate {
  kDelete,   // every row in a published file
  kRequeue,  // no row in a published file
  kFinish,   // some rows in a published file: the rest are written now
};
struct IdPlan {
  IdFate fate = IdFate::kRequeue;
  int64_t rows = 0;       // the Id's rows holding the stamp
  int64_t published = 0;  // of them, those in a published file
};

// Decides the rows of one Id (`rows`: every row holding the stamp of that
// Id; not empty) from the rows `published` (those the files the journal
// decided as published carry), whatever the point of sale did after the
// crash: a row is in a published file when a published file carries a row
// of its Id and Accion not counted for another one. An Id none of whose rows
// is (its Accion changed since, a row the claim never held, a copy added
// later) goes back to waiting; an Id all of whose rows are is deleted; the
// rest of an Id partly published is written now. Published rows that no
// longer hold the stamp (changed or deleted since) were published all the
// same, and stay so.
IdPlan PlanId(const RowCounts& rows, const RowCounts& published);

// What became of the rows that held the claim's stamp.
using IdList = std::vector<std::optional<int64_t>>;
struct RowPlan {
  IdList finish_ids;      // the Ids partly published, whose rest is written now
  int64_t published = 0;  // rows deleted because a published file holds them
  int64_t requeued = 0;
};

// The names of files of the journal's export that the outbox or the log
// holds but no journal records: a file of its store code and `kind`
// that the log names after the journal's log mark and in no row at or
// before it (a file named before the claim began, such as one re-sent, is
// another claim's: names are never issued twice), or that lies in the
// outbox, stamped no earlier than the claim, with no log row at all (another
// root sharing the outbox and the database can make such a file appear until
// the sync program takes it). `recorded` holds the names every journal
// of the database records. Any such file means the journal lost records
// (cut or damaged): its claim cannot be recovered from it.
std::vector<std::string> FilesBeyondJournal(FileSystem& fs, ActivityLog& log,
                                            const JournalContents& journal, ExportKind kind,
                                            const std::set<std::string>& recorded);

// Throws Error naming the journal when FilesBeyondJournal finds a file that
// no journal in the state folder `state_dir` records, read again after the
// outbox and the log (FileNamesOfEveryJournal: ended claims of the store
// code and kind included): its claim cannot be recovered from it, and nothing
// is deleted or requeued.
void CheckNothingBeyondJournal(FileSystem& fs, ActivityLog& log, const JournalContents& journal,
                               ExportKind kind, const std::string& state_dir,
                               const std::set<std::string>& recorded);

// At the start of a run, under the run lock: removes the temporary files in
// `outbox` of this run lock's tag (TemporaryFileTag: a run holding the same
// lock wrote them, and has ended) that no journal in the state folder names.
// Another root's files, and another machine's, are never touched, even where
// outboxes are shared. A file a journal names is decided by that claim's
// recovery; when a journal cannot be read, every temporary file is kept.
void RemoveLeftoverTemporaryFiles(FileSystem& fs, const std::string& state_dir,
                                  const std::string& outbox, std::string_view tag);

}  // namespace vorta
