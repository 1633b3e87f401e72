/*
 * Puts archived files back in two passes under one lock: the first gathers the refusals of all the
 * names, the second sends the files one by one in the order given. The log's format, its database
 * connection and the tagged file system are set up between the passes, so a failure there leaves
 * the outbox as it was.
 */
#include "app/resend.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/command_databases.h"
#include "app/program.h"
#include "app/root_lock.h"
#include "base/date_time_format.h"
#include "base/error.h"
#include "base/format_settings.h"
#include "data/activity_log.h"
#include "data/state_folder.h"
#include "export/send_archive.h"
#include "platform/file_lock.h"
#include "platform/locale_source.h"

namespace vorta {
namespace {

// Every refusal of `names`, joined; empty when all can be sent.
std::string Refusals(SendArchive& archive, const std::vector<std::string>& names) {
  std::string refusals;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string refusal;
    // Searches only the names before this one: for a, b, a the third is refused and the first
    // still goes to the archive's check.
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i)) {
      refusal = names[i] + ": given twice";
    } else {
      try {
        archive.CheckResend(names[i]);
      } catch (const Error& e) {
        refusal = e.what();
      }
    }
    if (refusal.empty()) continue;
    if (!refusals.empty()) refusals += "; ";
    refusals += refusal;
  }
  return refusals;
}

}  // namespace

int ResendCommand(const CommandLine& line, const SystemSettings& settings, Clock& clock,
                  FileSystem& fs, FrontEnd& front_end, std::ostream& out) {
  if (settings.archive_dir.empty()) {
    throw Error("resend: no send archive is kept (VORTA_ARCHIVE_DIR is not set)");
  }
  const std::string outbox = settings.MapPath(kOutboxFolder);
  std::string lock_path;
  // Held until the function returns, so no run taking this lock can start between the checks and
  // the last file sent.
  const std::unique_ptr<FileLock> lock =
      LockRootForCommand(settings, fs, front_end, "nothing was resent.", &lock_path);
  if (lock == nullptr) return kExitRunInProgress;
  SendArchive archive(fs, settings.archive_dir, outbox, settings.archive_days, front_end);
  archive.CheckOutsideOutbox();
  const std::string refusals = Refusals(archive, line.files);
  if (!refusals.empty()) throw Error("resend: " + refusals + "; nothing was resent");

  const FormatSettings format = LoadFormatSettings(settings.format_settings_path);
  const DateTimePattern prefix(kLogPrefixPattern, format);
  CommandDatabases databases(settings);
  ActivityLog log(databases.connections.data_center(), clock, prefix);
  // A log that cannot take the lines is found before any file is sent.
  log.CheckWritable();
  // Separate from `fs` because its tag comes from `lock_path`, known only once the lock is taken.
  const std::unique_ptr<FileSystem> outbox_fs = CreateFileSystem(TemporaryFileTag(lock_path));
  for (const std::string& name : line.files) {
    try {
      archive.Resend(*outbox_fs, name, log);
    } catch (const Error& e) {
      // Ends the loop without undoing anything: if b of a, b, c fails, a stays sent and c is not
      // tried.
      throw Error("resend " + std::string(e.what()));
    }
    out << "resent " << name << "\n";
  }
  return kExitSuccess;
}

}  // namespace vorta
