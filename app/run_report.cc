#include "app/run_report.h"

#include <ostream>

namespace vorta {
namespace {

std::string Plural(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

int FileCounts::total() const {
  int total = 0;
  for (int count : values) total += count;
  return total;
}

std::string FileCountsText(const FileCounts& counts) {
  std::string text;
  for (const ExportKindInfo& kind : kExportKinds) {
    if (!text.empty()) text += ", ";
    text.append(std::to_string(counts[kind.kind])).append(" ").append(kind.name);
  }
  return text;
}

RunReport::RunReport(std::ostream* verbose) : verbose_(verbose) {}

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
            << FileCountsText(company_counts_) << ")";
  if (company_connection_ != nullptr) {
    const int64_t statements = company_connection_->stats().statements - statements_at_start_;
    *verbose_ << ", " << statements << (statements == 1 ? " statement" : " statements");
  }
  *verbose_ << "\n";
}

void RunReport::CompanyFailed(std::string_view base_de_datos) {
  failed_.emplace_back(base_de_datos);
}

void RunReport::Published(const std::vector<PublishedFile>& files) {
  for (const PublishedFile& file : files) {
    ++company_counts_[file.kind];
    ++totals_[file.kind];
    if (verbose_ != nullptr) *verbose_ << company_ << ": wrote " << file.name << "\n";
  }
}

}  // namespace vorta
