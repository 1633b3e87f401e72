// What an export run tells about itself: which files it published, per
// company and per kind. With --verbose it prints one line per file and a
// summary per company to a stream (standard error); the unattended run
// prints nothing on success. After each export step the run hands it the
// files the batch writer published.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "data/export_kinds.h"
#include "db/db.h"
#include "export/batch_writer.h"

namespace vorta {

// Published files per export kind.
struct FileCounts : PerKind<int> {
  int total() const;
};

// "1 sales, 0 products, 2 stock": the counts of every kind.
std::string FileCountsText(const FileCounts& counts);

class RunReport {
 public:
  // `verbose`: where the lines go; null for a silent run.
  explicit RunReport(std::ostream* verbose);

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

  // Files of the current company were published (BatchWriter::TakePublished).
  void Published(const std::vector<PublishedFile>& files);

  // Every file of the run so far.
  const FileCounts& totals() const { return totals_; }
  // The companies whose exports all ended, in run order, and those the run
  // failed in.
  const std::vector<std::string>& exported_companies() const { return exported_; }
  const std::vector<std::string>& failed_companies() const { return failed_; }

 private:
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
