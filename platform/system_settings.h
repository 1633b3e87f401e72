// Settings of the system, read once from the environment: where the fixed
// Windows paths live on this machine, the two database passwords, the file
// that pins format settings and the program's own state folder. Passwords are
// never printed, logged or written.
#pragma once

#include <string>
#include <string_view>

#include "platform/settings_source.h"

namespace vorta {

// The fixed paths of the system, in their Windows form.
inline constexpr std::string_view kPosFolder = "C:\\QOLT_Tendaro_5\\";
inline constexpr std::string_view kPosDefaultDatabase = "C:\\QOLT_Tendaro_5\\QOLT_Tendaro.mdb";
inline constexpr std::string_view kDataCenterDatabase = "C:\\QOLT_Nodaris_2\\Db\\QOLT_Nodaris.mdb";
inline constexpr std::string_view kOutboxFolder = "C:\\QOLT_Nodaris_2\\Bandeja_De_Salida\\";

inline constexpr int kMaxLockTimeoutSeconds = 3600;
// How long the send archive keeps a file when VORTA_ARCHIVE_DAYS is not set,
// and the longest it may be asked to (ten years).
inline constexpr int kDefaultArchiveDays = 30;
inline constexpr int kMaxArchiveDays = 3660;

// The database layer when VORTA_DATABASE is not set: the build's platform
// default ("access" on Windows, where CMake defines it; "sqlite" elsewhere).
#ifndef VORTA_DEFAULT_DATABASE
#define VORTA_DEFAULT_DATABASE "sqlite"
#endif
inline constexpr std::string_view kDefaultDatabaseLayer = VORTA_DEFAULT_DATABASE;

struct SystemSettings {
  std::string root{DefaultRoot()};  // VORTA_ROOT: the folder standing for "C:\"
  std::string pos_password;
  std::string data_center_password;
  std::string format_settings_path;                   // VORTA_FORMAT_SETTINGS; empty: none
  std::string database_layer{kDefaultDatabaseLayer};  // VORTA_DATABASE: see db/layers.h
  int lock_timeout_seconds = 10;  // VORTA_LOCK_TIMEOUT: wait for a locked database
  // VORTA_ACCESS_DRIVER: the Access driver's name for the access layer; empty:
  // the first installed of the two it knows.
  std::string access_driver;
  // VORTA_STATE_DIR: the run lock and the claim journals (data/state_folder.h).
  std::string state_dir = DefaultStateFolder();
  // VORTA_METRICS_FILE: rewritten at the end of every run (app/metrics.h); empty: none.
  std::string metrics_file;
  // VORTA_ARCHIVE_DIR: the send archive (export/send_archive.h); empty: none.
  std::string archive_dir;
  int archive_days = kDefaultArchiveDays;  // VORTA_ARCHIVE_DAYS

  // Reads VORTA_ROOT, VORTA_POS_PASSWORD, VORTA_DC_PASSWORD,
  // VORTA_FORMAT_SETTINGS, VORTA_DATABASE, VORTA_LOCK_TIMEOUT,
  // VORTA_ACCESS_DRIVER, VORTA_STATE_DIR, VORTA_METRICS_FILE,
  // VORTA_ARCHIVE_DIR and VORTA_ARCHIVE_DAYS (also from
  // `settings_file`, the file --settings names, and on Windows from settings.txt:
  // platform/settings_source.h). Throws Error naming the variable when a value
  // is unusable: a relative VORTA_ROOT (under a scheduler the working folder is
  // arbitrary), a lock timeout that is not a whole number of seconds from 0 to
  // kMaxLockTimeoutSeconds, a relative metrics file, an archive folder set
  // but empty or relative, a number of archive days that is not a whole
  // number from 1 to kMaxArchiveDays; and naming the settings
  // file when it cannot be used.
  static SystemSettings FromEnvironment(const std::string& settings_file = {});

  // Maps a path of the form "C:\A\B\c.mdb" to <root>/A/B/c.mdb with the
  // platform's separator: on POSIX every backslash becomes "/".
  std::string MapPath(std::string_view windows_path) const;
  // The file of a company database: the point-of-sale folder followed by the
  // company's BaseDeDatos as stored, mapped.
  std::string CompanyDatabasePath(std::string_view base_de_datos) const;
};

}  // namespace vorta
