#include "data/activity_log.h"

#include <string>

namespace vorta {
namespace {

enum LogColumn { kLogId, kLogDesc };

}  // namespace

ActivityLog::ActivityLog(Connection& data_center, Clock& clock,
                         const DateTimePattern& prefix_pattern)
    : clock_(clock),
      prefix_pattern_(prefix_pattern),
      log_query_(data_center.CreateQuery(
          "select top 1 * from tbl_app_log",
          {{"Id", ColumnKind::kAutoIncrement}, {"Desc", ColumnKind::kText, kLogTextSize}})) {}

ActivityLog::~ActivityLog() = default;

void ActivityLog::Append(std::string_view event_text) {
  log_query_->Open();  // first append opens the data-center connection; later ones reuse it
  log_query_->Append();
  std::string desc;
  prefix_pattern_.AppendTo(clock_.Now(), &desc);
  desc.append(event_text);
  log_query_->SetText(kLogDesc, desc);  // cut to the column's 255 characters
  log_query_->Post();
}

}  // namespace vorta
