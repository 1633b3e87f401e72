// The journal of one claimed export: a file in the state folder, written as
// the export goes, that tells the next run which of the claimed rows are in a
// published file after a crash at any point. docs/recovery.md gives the
// format and the order of durable steps that makes the account exact.
//
// A journal is a sequence of records, one line each, appended in order: a
// type letter, fields separated by blanks, and the CRC-32 of the line. A
// record that must be durable before the export's next step is synced. A torn
// last record (a power cut while it was appended) counts as not written; a
// record damaged anywhere else makes the journal unreadable, and the reader
// throws Error naming the file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"
#include "data/queue.h"
#include "platform/file_system.h"

namespace vorta {

// Who claimed what: the journal's first record, durable before the claim.
// The stock export claims nothing, but keeps a journal of its files all the
// same (`claim` empty), so that every file it publishes gets its log row.
struct ClaimHeader {
  std::string database;  // the database file, canonical path (as given when not a file)
  std::optional<ExportKind> claim;
  std::string stamp;       // 17 digits: the claim stamp, or the stock export's own
  std::string store_code;  // the company's, as its files are named
  std::string outbox;      // the folder the files go to
  std::string run_lock;    // the run lock held by the run that claims
  // The Id of the activity log's last row when the claim began: the log rows
  // of the claim's files come after it. Absent when the log was not read.
  std::optional<int64_t> log_mark;
};

// One file of the export, as recorded before it was renamed into place.
struct JournalFile {
  enum class State { kRecorded, kPublished, kDiscarded };
  int number = 0;
  std::string temp_path;           // the synced temporary file
  std::string name;                // its name in the outbox
  std::string log_line;            // the Desc of its activity-log row
  RowCounts rows;                  // the claimed rows it carries
  State state = State::kRecorded;  // decided by recovery, or after a failed rename
  bool logged = false;             // its log row is known to be written
};

// Where a journal holds its claimed rows: the records from byte `begin` to
// byte `end` of the journal at `path`, pieces of a bounded number of rows
// each (the last one says the set is complete), so that neither the writer
// nor a reader holds them all at once. ReadClaimedRows reads them.
struct ClaimedRecords {
  std::string path;
  uint64_t begin = 0;
  uint64_t end = 0;
  int64_t rows = 0;  // queue rows (the sum of the counts)
};

struct JournalContents {
  std::string path;
  ClaimHeader header;
  std::optional<ClaimedRecords> claimed;     // absent when the run ended before recording them all
  std::vector<JournalFile> files;            // by number; a later record of a number replaces it
  std::optional<std::string> recovery_line;  // the Desc of the recovery's log row
  uint64_t whole_size = 0;                   // bytes up to the end of the last whole record
  bool torn = false;                         // bytes follow the last whole record
};

// Reads the journal at `path`. Throws Error naming the file when it cannot be
// read or a record other than the last is damaged (a journal is created with
// its first record, so that one is never the torn last).
JournalContents ReadJournal(FileSystem& fs, const std::string& path);
// Calls `each` with the claimed rows `claimed` (JournalContents::claimed)
// of a journal, one record at a time. Throws Error naming the journal when
// they no longer read as they did.
void ReadClaimedRows(FileSystem& fs, const ClaimedRecords& claimed,
                     const std::function<void(const RowCounts&)>& each);
// The same rows counted, all at once.
RowCounts ReadClaimedRows(FileSystem& fs, const ClaimedRecords& claimed);
// ReadJournal, or none when no journal is at `path` any more: its run ended
// the claim and removed it after it was listed. A journal seen beside a live
// run may go at any moment; only one still there can be damaged.
std::optional<JournalContents> ReadJournalIfPresent(FileSystem& fs, const std::string& path);

// What the journals of the database file `database_file` are filed under and
// their headers name: its canonical path, or the path as given when no such
// file exists (a database an ODBC server names; absolute all the same, as the
// root is).
std::string JournalDatabasePath(FileSystem& fs, const std::string& database_file);

// The journals of the claims of the database file `database_file` (any
// spelling of it: JournalDatabasePath resolves it) in the state folder, in
// name order: the claims an earlier run left unfinished, or a running run's
// (one that its run removes while they are read is left out).
// Throws Error naming a damaged journal.
std::vector<JournalContents> ReadDatabaseJournals(FileSystem& fs, const std::string& state_dir,
                                                  const std::string& database_file);

// The journal paths of every database in the state folder.
std::vector<std::string> ListAllJournals(FileSystem& fs, const std::string& state_dir);

// The names of the files that the journals in the state folder record, of
// every database and root, those of ended claims (ClaimJournal::Remove)
// included. A journal that cannot be read adds none.
std::set<std::string> FileNamesOfEveryJournal(FileSystem& fs, const std::string& state_dir);

// Removes the ended journals that no claim's journal in the state folder may
// be checked against: all of them when none remains, else those of another
// store code or kind. Keeps them all when a journal cannot be read. Throws
// Error when the folder cannot be listed or a file removed.
void PruneEndedJournals(FileSystem& fs, const std::string& state_dir);

// The latest file stamp issued under a run lock, kept in the state folder
// (StampMarkPaths) for the names whose journals are gone, so that no later
// run issues a name again when the clock has gone back. A mark is kept in
// two copies of one record each: a raise rewrites the lower copy (or one that
// is damaged or missing), so a power cut in the middle leaves the other.
//
// The latest stamp the marks of every run lock in the state folder hold;
// none when there is no whole one. Throws Error naming a mark it cannot read.
std::optional<DateTime> ReadStampMarks(FileSystem& fs, const std::string& state_dir);
// Raises the mark of `run_lock` to `stamp`; nothing when it holds a later
// one. Durable on return. REQUIRES: the caller holds the run lock.
void RaiseStampMark(FileSystem& fs, const std::string& state_dir, const std::string& run_lock,
                    DateTime stamp);

// A database's claims folders: its own (ClaimsFolder) and the one earlier
// versions filed its journals under (LegacyClaimsFolder; empty when the same).
struct ClaimsFolders {
  std::string own;
  std::string legacy;
};
ClaimsFolders ClaimsFoldersOf(const std::string& state_dir, const std::string& database);

// The journals of the connected company's database, as one run sees them:
// the state folder, the run lock the run holds, the outbox, and the database
// file. Each journal (ClaimJournal) is one claim's.
class DatabaseJournals {
 public:
  // REQUIRES: `fs` outlives the object.
  DatabaseJournals(FileSystem& fs, std::string state_dir, std::string run_lock, std::string outbox);

  // The connected company's database file, as the company list spells it;
  // kept as JournalDatabasePath gives it, with its claims folders.
  void SetDatabase(const std::string& database_file);
  const std::string& database() const { return database_; }
  FileSystem& fs() { return fs_; }
  const std::string& state_dir() const { return state_dir_; }
  const std::string& run_lock() const { return run_lock_; }
  // The run also holds the root's run lock under the name an earlier
  // version gave it (RootFiles::legacy_run_lock): that version's journals
  // of this root are this run's to recover, as its own root's.
  void SetHeldLegacyLock(std::string run_lock) { held_legacy_lock_ = std::move(run_lock); }
  // Whether `journal` was written by a run of this root, under a lock this
  // run holds: that run has ended, and its log mark is this root's log's.
  bool RunOf(const JournalContents& journal) const;

  // Whether the mark of the run lock this run holds has a stamp, and the
  // raise of it (RaiseStampMark).
  bool HasStampMark();
  void RaiseStampMark(DateTime stamp);

  // The journal of a new claim of the database (`claim` empty: a stock
  // export), its header durable; null when a journal of that kind and stamp
  // exists.
  std::unique_ptr<class ClaimJournal> Create(std::optional<ExportKind> claim,
                                             std::string_view stamp, std::string_view store_code,
                                             std::optional<int64_t> log_mark);
  // The journals of the database's claims of `claim` (empty: stock exports).
  std::vector<JournalContents> Read(std::optional<ExportKind> claim);
  // Removes the headers set aside in the database's claims folders that were
  // never renamed into place (their run was ended in between): no claim was
  // made with them. Only those whose writer has ended: a header naming this
  // run's lock, or another run lock, which is taken while it goes (free: its
  // run has ended); one that does not read, only when older than any writer
  // takes to write it.
  void RemoveEndedAsides();

 private:
  FileSystem& fs_;
  std::string state_dir_;
  std::string run_lock_;
  std::string outbox_;
  std::string database_;
  ClaimsFolders folders_;                  // the database's, set with it
  std::array<std::string, 2> mark_paths_;  // the stamp mark of run_lock_
  std::string held_legacy_lock_;

  void RemoveEndedAsidesIn(const std::string& folder, int64_t now_ms);
};

// Appends the records of one claim's journal. Every Record... call returns
// once the record is durable, except RecordLogged (a hint; recovery checks
// the log when it is missing).
class ClaimJournal {
 public:
  // Creates the journal of a new claim with its header record, durable, in
  // the state folder (written aside and renamed into place, so a journal
  // never lacks it). Returns null when a journal of that kind and stamp
  // exists already or is being created.
  static std::unique_ptr<ClaimJournal> Create(FileSystem& fs, const std::string& state_dir,
                                              const ClaimHeader& header);
  // The same in the header's database's claims folders `folders`.
  static std::unique_ptr<ClaimJournal> Create(FileSystem& fs, const ClaimsFolders& folders,
                                              const ClaimHeader& header);
  // Continues a journal that `contents` was read from (a torn last record is
  // cut off first).
  static std::unique_ptr<ClaimJournal> Continue(FileSystem& fs, const JournalContents& contents);

  // Writes out the records not yet synced (hints), without waiting for them.
  ~ClaimJournal();

  const std::string& path() const { return path_; }

  // The claimed rows, recorded in pieces of at most kClaimedPieceRows
  // triples: AddClaimed appends the rows of a piece as they come (each full
  // piece not synced, so a crash may leave some of them), EndClaimed the
  // last piece, which says the set is complete, synced with every piece
  // before it. When a piece cannot be written, every piece is cut off again.
  static constexpr size_t kClaimedPieceRows = 1000;
  void AddClaimed(const RowCounts& rows);
  void EndClaimed();
  // The claimed rows `rows`, held whole already, in one record, as earlier
  // versions wrote them all.
  void RecordClaimed(const RowCounts& rows);
  // AddClaimed and EndClaimed of the claimed rows another journal holds (a
  // copy of that journal), a piece at a time.
  void RecordClaimed(const ClaimedRecords& rows);
  // Records file `number` (NextFileNumber() for a new one, the same again
  // when its name changes before it is renamed).
  void RecordFile(const JournalFile& file);
  int NextFileNumber() const { return next_file_; }
  // Records the files of a group (numbered from NextFileNumber() on), in one
  // record: the journal's account of every file of the group before any of
  // them is renamed.
  void RecordGroup(const std::vector<JournalFile>& files);
  // Hints that the log rows of file `number`, or of `numbers`, are written.
  void RecordLogged(int number);
  void RecordLogged(const std::vector<int>& numbers);
  void RecordState(int number, JournalFile::State state);
  void RecordRecoveryLine(std::string_view line);
  // Whether the last record that failed to be written was cut off again, so
  // that the journal is as it was before it (false after any other failure).
  bool last_failure_undone() const { return failure_undone_; }
  // Ends the journal: the claim is over. Durable on return. A claim's
  // journal that recorded files is kept under an ended name instead, so that
  // the damage check of another claim's journal (docs/recovery.md) knows its
  // files; PruneEndedJournals removes it when no claim may need it.
  void Remove();

 private:
  ClaimJournal(FileSystem& fs, std::string path, std::unique_ptr<WritableFile> file, int next_file,
               uint64_t size, bool claim);
  // Appends one record. When it fails, the journal is cut back to its last
  // synced record, so that no half-written record is followed by another;
  // when even that fails, every later append fails.
  void Append(const std::string& record, bool sync);
  void CutBack();

  FileSystem& fs_;
  std::string path_;
  std::unique_ptr<WritableFile> file_;
  int next_file_;
  uint64_t size_;         // bytes appended
  uint64_t synced_size_;  // bytes known durable
  bool broken_ = false;
  bool failure_undone_ = false;
  bool claim_;  // a claim's journal, not the stock export's
  std::vector<std::pair<QueueRowKey, int64_t>> claimed_piece_;  // AddClaimed's, not yet written
  bool has_files_ = false;                                      // a file is recorded
};

}  // namespace vorta
