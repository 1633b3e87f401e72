// What an export run tells about itself: which files it published, per
// company and per kind. With --verbose it prints one line per file and a
// summary per company to a stream (standard error); the unattended run
// prints nothing on success. It watches the run through the file system the
// batch writer publishes with, so the export layers need no hook for it.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "platform/file_system.h"

namespace vorta {

// Published files per document kind.
struct FileCounts {
  int sales = 0;
  int products = 0;
  int stock = 0;

  int total() const { return sales + products + stock; }
};

class RunReport {
 public:
  // `verbose`: where the lines go; null for a silent run.
  explicit RunReport(std::ostream* verbose);

  // `fs`, telling this report about every file renamed into place through it.
  // REQUIRES: the report outlives the returned file system.
  std::unique_ptr<FileSystem> Watch(std::unique_ptr<FileSystem> fs);

  // `company`, the company connection: the summary per company tells the
  // statements it ran (ConnectionStats::statements).
  // REQUIRES: `company` outlives the report's use.
  void CountStatements(const Connection& company) { company_connection_ = &company; }

  void BeginCompany(std::string_view base_de_datos);
  // The company's exports all ended: its summary line.
  void EndCompany();
  // The run ended in the turn of `base_de_datos` (its database did not open,
  // or one of its steps failed).
  void CompanyFailed(std::string_view base_de_datos);

  // Every file of the run so far.
  const FileCounts& totals() const { return totals_; }
  // The companies whose exports all ended, in run order, and those the run
  // failed in.
  const std::vector<std::string>& exported_companies() const { return exported_; }
  const std::vector<std::string>& failed_companies() const { return failed_; }

 private:
  friend class WatchingFileSystem;
  void Published(const std::string& path);

  std::ostream* verbose_;
  std::string company_;
  FileCounts company_counts_;
  FileCounts totals_;
  std::vector<std::string> exported_;
  std::vector<std::string> failed_;
  const Connection* company_connection_ = nullptr;
  int64_t statements_at_start_ = 0;
};

}  // namespace vorta
