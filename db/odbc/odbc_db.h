// The database layer over ODBC: the Access driver on Windows, and any driver
// the driver manager knows (PostgreSQL, SQLite through unixODBC). The system's
// own connection text names the database file and its password; a connection
// template turns that into the driver's connection string. Everything above
// the database interface works on it as on the SQLite layer.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "db/db.h"

namespace vorta {

struct OdbcSettings {
  // An ODBC connection string in which "{file}" stands for the database file
  // (the connection text's Data Source) and "{name}" for its name without
  // folders and extension. Ignored with find_access_driver.
  std::string connection_template;
  // Asks the driver manager for the installed Access driver and connects with
  // "Driver={...};DBQ={file}".
  bool find_access_driver = false;
  // The Access driver's name to use instead of looking for one
  // (VORTA_ACCESS_DRIVER); empty: the first of kAccessDrivers installed.
  // REQUIRES: IsPlainDriverName when not empty.
  std::string access_driver;
  // The longest wait of a login and of one statement, in seconds, where the
  // driver takes such a timeout.
  int timeout_seconds = 10;
  // How long a statement that meets a lock is tried again.
  std::chrono::milliseconds lock_timeout{10'000};
  // A stop request ends the retries of a lock (DatabaseOptions::stop).
  const StopFlag* stop = nullptr;
};

std::unique_ptr<Database> CreateOdbcDatabase(OdbcSettings settings);

}  // namespace vorta
