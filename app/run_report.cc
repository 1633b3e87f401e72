#include "app/run_report.h"

#include <ostream>

#include "export/batch_writer.h"

namespace vorta {

// Forwards every call; a rename that publishes a file is reported.
class WatchingFileSystem final : public ForwardingFileSystem {
 public:
  WatchingFileSystem(std::unique_ptr<FileSystem> fs, RunReport& report)
      : ForwardingFileSystem(std::move(fs)), report_(report) {}

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    const bool renamed = ForwardingFileSystem::RenameNoReplace(from, to);
    if (renamed) report_.Published(to);
    return renamed;
  }

 private:
  RunReport& report_;
};

namespace {

std::string Plural(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

RunReport::RunReport(std::ostream* verbose) : verbose_(verbose) {}

std::unique_ptr<FileSystem> RunReport::Watch(std::unique_ptr<FileSystem> fs) {
  return std::make_unique<WatchingFileSystem>(std::move(fs), *this);
}

void RunReport::BeginCompany(std::string_view base_de_datos) {
  company_ = base_de_datos;
  company_counts_ = FileCounts();
  if (company_connection_ != nullptr)
    statements_at_start_ = company_connection_->stats().statements;
}

void RunReport::EndCompany() {
  exported_.push_back(company_);
  if (verbose_ == nullptr) return;
  *verbose_ << company_ << ": " << Plural(company_counts_.total(), "file", "files") << " ("
            << company_counts_.sales << " sales, " << company_counts_.products << " products, "
            << company_counts_.stock << " stock)";
  if (company_connection_ != nullptr) {
    const int64_t statements = company_connection_->stats().statements - statements_at_start_;
    *verbose_ << ", " << statements << (statements == 1 ? " statement" : " statements");
  }
  *verbose_ << "\n";
}

void RunReport::CompanyFailed(std::string_view base_de_datos) {
  failed_.emplace_back(base_de_datos);
}

void RunReport::Published(const std::string& path) {
  const std::string name = path.substr(path.find_last_of("/\\") + 1);
  int FileCounts::*kind = &FileCounts::stock;
  if (name.find(kSalesDocument.file_infix) != std::string::npos) {
    kind = &FileCounts::sales;
  } else if (name.find(kProductDocument.file_infix) != std::string::npos) {
    kind = &FileCounts::products;
  }
  ++(company_counts_.*kind);
  ++(totals_.*kind);
  if (verbose_ != nullptr) *verbose_ << company_ << ": wrote " << name << "\n";
}

}  // namespace vorta
