#include "data/activity_log.h"

#include <string>

#include "base/utf8.h"

namespace vorta {

ActivityLog::ActivityLog(Connection& data_center, Clock& clock,
                         const DateTimePattern& prefix_pattern)
    : data_center_(data_center), clock_(clock), prefix_pattern_(prefix_pattern) {}

void ActivityLog::Append(std::string_view event_text) {
  // A run that logs nothing never opens the data-center database.
  if (!data_center_.IsOpen()) data_center_.Open();
  std::string desc;
  prefix_pattern_.AppendTo(clock_.Now(), &desc);
  desc.append(event_text);
  desc.resize(Utf16Prefix(desc, kLogTextSize));  // the column holds 255 characters
  // Desc is a reserved word of the SQL dialect: it is always bracketed.
  data_center_.Execute("insert into tbl_app_log ([Desc]) values (:desc)", {{"desc", desc}});
}

}  // namespace vorta
