// The send archive (VORTA_ARCHIVE_DIR): every file the run publishes is kept
// there under its own name for a number of days (a hard link to the outbox
// file when both folders are on one volume, otherwise a synced copy), so that
// a file the sync program lost can be put back into the outbox
// (`vorta-xml resend`). The archive is a convenience beside the export, never
// part of it: a failure to keep or prune a file is a warning line and a count,
// never a failure of the export, and recovery never looks at it.
#pragma once

#include <cstdint>
#include <string>

#include "data/activity_log.h"
#include "export/batch_writer.h"
#include "platform/file_system.h"
#include "platform/front_end.h"

namespace vorta {

// Throws Error naming VORTA_ARCHIVE_DIR when the archive `folder` is the
// outbox or lies inside it (its files would be sent again).
void CheckArchiveOutsideOutbox(FileSystem& fs, const std::string& folder,
                               const std::string& outbox);

class SendArchive final : public PublishedFiles {
 public:
  // `folder` the archive, `outbox` the outbox folder; files older than
  // `days` days are pruned. Failures are shown as warnings on `front_end`.
  // REQUIRES: the arguments outlive the archive.
  SendArchive(FileSystem& fs, std::string folder, std::string outbox, int days,
              FrontEnd& front_end);

  // CheckArchiveOutsideOutbox of this archive.
  void CheckOutsideOutbox() { CheckArchiveOutsideOutbox(fs_, folder_, outbox_); }

  // PublishedFiles: keeps the outbox's file `name`. A failure is warned and
  // counted.
  void Published(const ExportKindInfo& kind, const std::string& name) noexcept override;

  // Removes the archived files (and the temporary files of an interrupted
  // copy) last written more than the days ago, `now_unix_ms` being now in
  // milliseconds since 1970-01-01 UTC. A failure is warned and counted.
  void Prune(int64_t now_unix_ms) noexcept;

  // The failures warned so far: files not kept, files or a folder not pruned.
  int failures() const { return failures_; }

  // Throws Error naming `name` unless it can be sent again: a file name with
  // no folder part, of an export file, in the archive and not in the outbox.
  void CheckResend(const std::string& name);
  // Puts the archived file `name` back into the outbox through `outbox_fs`
  // (whose temporary files carry the run lock's tag) so that no reader ever
  // sees part of it: a temporary file synced, renamed to `name` without
  // replacing anything, the folder synced; then its line in `log`, of the
  // same form as a published file's. Throws Error naming the file; a failure
  // before the rename leaves nothing in the outbox.
  void Resend(FileSystem& outbox_fs, const std::string& name, ActivityLog& log);

 private:
  void Keep(const std::string& name);
  void Copy(const std::string& from, const std::string& to);
  void Warn(const std::string& text) noexcept;

  FileSystem& fs_;
  std::string folder_;
  std::string outbox_;
  int days_;
  FrontEnd& front_end_;
  int failures_ = 0;
};

}  // namespace vorta
