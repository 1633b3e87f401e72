#include "export/send_archive.h"

#include <exception>
#include <memory>
#include <vector>

#include "base/error.h"
#include "data/outbox_file.h"
#include "data/state_folder.h"
#include "platform/crash_point.h"
#include "platform/front_end.h"

namespace vorta {
namespace {

// The largest file the archive copies or sends again: far above any batch
// file, which holds at most a few hundred records.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;
constexpr int64_t kDayMilliseconds = int64_t{24} * 60 * 60 * 1000;
// A full disk fails every file of a run: the first failures are shown, the
// rest only counted.
constexpr int kShownWarnings = 5;

// Any name that ends as an outbox file's does, not a hidden one: the archive
// may keep files an earlier version named.
bool IsExportFileName(std::string_view name) {
  return name.size() > kOutboxFileSuffix.size() && name.ends_with(kOutboxFileSuffix) &&
         !name.starts_with(".");
}

bool IsTemporaryFileName(std::string_view name) {
  return name.starts_with(kTempPrefix) && name.ends_with(kTempSuffix);
}

// Writes `content` to `target` in `folder` so that no reader ever sees part
// of it: a temporary file synced, renamed to `target` without replacing
// anything, the folder synced. Returns false, leaving nothing behind, when
// `target` exists; on a failure the temporary file is removed.
bool PutFile(FileSystem& fs, const std::string& folder, const std::string& content,
             const std::string& target) {
  std::string temp_path;
  std::unique_ptr<WritableFile> file = fs.CreateTempFile(folder, &temp_path);
  try {
    file->Append(content);
    file->Sync();
    CrashPoint("copy_synced");
    file->Close();
    file.reset();
    if (!fs.RenameNoReplace(temp_path, target)) {
      fs.Remove(temp_path);
      return false;
    }
  } catch (const Error&) {
    file.reset();
    RemoveQuietly(fs, temp_path);
    throw;
  }
  fs.SyncFolder(folder);
  return true;
}

}  // namespace

SendArchive::SendArchive(FileSystem& fs, std::string folder, std::string outbox, int days,
                         FrontEnd& front_end)
    : fs_(fs),
      folder_(std::move(folder)),
      outbox_(std::move(outbox)),
      days_(days),
      front_end_(front_end) {}

void CheckArchiveOutsideOutbox(FileSystem& fs, const std::string& folder,
                               const std::string& outbox) {
  CheckOutsideOutbox(fs, folder, outbox, "send archive (VORTA_ARCHIVE_DIR)");
}

void SendArchive::Published(const ExportKindInfo& /*kind*/, const std::string& name) noexcept {
  try {
    Keep(name);
  } catch (const std::exception& e) {
    Warn(name + " is not archived: " + e.what());
  } catch (...) {
    Warn(name + " is not archived");
  }
}

void SendArchive::Keep(const std::string& name) {
  const std::string from = JoinPath(outbox_, name);
  const std::string to = JoinPath(folder_, name);
  switch (fs_.LinkNoReplace(from, to)) {
    case LinkResult::kLinked:
      fs_.SyncFolder(folder_);
      break;
    case LinkResult::kExists:
      // An older file of the same name is kept rather than replaced.
      throw Error(to + " exists");
    case LinkResult::kUnsupported:
      Copy(from, to);
      break;
  }
}

void SendArchive::Copy(const std::string& from, const std::string& to) {
  if (!PutFile(fs_, folder_, fs_.ReadFile(from, kMaxFileBytes), to)) throw Error(to + " exists");
}

void SendArchive::Prune(int64_t now_unix_ms) noexcept {
  std::vector<FileEntry> files;
  try {
    files = fs_.ListFiles(folder_);
  } catch (const std::exception& e) {
    Warn(std::string("nothing is pruned: ") + e.what());
    return;
  }
  const int64_t oldest_kept = now_unix_ms - days_ * kDayMilliseconds;
  bool removed = false;
  for (const FileEntry& file : files) {
    if (file.modified_unix_ms >= oldest_kept) continue;
    if (!IsExportFileName(file.name) && !IsTemporaryFileName(file.name)) continue;
    try {
      fs_.Remove(JoinPath(folder_, file.name));
      removed = true;
    } catch (const std::exception& e) {
      Warn(std::string("not pruned: ") + e.what());
    }
  }
  if (!removed) return;
  try {
    fs_.SyncFolder(folder_);
  } catch (const std::exception& e) {
    Warn(std::string("not pruned: ") + e.what());
  }
}

void SendArchive::CheckResend(const std::string& name) {
  if (!FileNamePrefixProblem(name).empty()) {
    throw Error("\"" + name + "\": not a file name (give the name of an archived file, no folder)");
  }
  if (!IsExportFileName(name)) throw Error("\"" + name + "\": not the name of an export file");
  if (!fs_.Exists(JoinPath(folder_, name))) {
    throw Error(name + ": not in the send archive " + folder_);
  }
  if (fs_.Exists(JoinPath(outbox_, name))) {
    throw Error(name + ": still in the outbox " + outbox_ + " (the sync program has not taken it)");
  }
}

void SendArchive::Resend(FileSystem& outbox_fs, const std::string& name, ActivityLog& log) {
  const std::string content = fs_.ReadFile(JoinPath(folder_, name), kMaxFileBytes);
  if (!PutFile(outbox_fs, outbox_, content, JoinPath(outbox_, name))) {
    throw Error(name + ": a file of this name appeared in the outbox " + outbox_ +
                "; it was not replaced");
  }
  CrashPoint("resend_renamed");
  try {
    log.Append(FileCreatedText(name));
  } catch (const Error& e) {
    throw Error(name + " is back in the outbox, but its log line was not written: " + e.what());
  }
}

void SendArchive::Warn(const std::string& text) noexcept {
  ++failures_;
  if (failures_ > kShownWarnings + 1) return;
  try {
    front_end_.ShowWarning("send archive " + folder_ + ": " +
                           (failures_ <= kShownWarnings
                                ? text
                                : "further failures of this run are only counted (metric "
                                  "vorta_xml_archive_failures)"));
  } catch (...) {
    // A warning that cannot be shown changes nothing.
  }
}

}  // namespace vorta
