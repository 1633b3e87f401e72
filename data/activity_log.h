// The activity log: one row of tbl_app_log in the data-center database per
// saved file and per failed company connection, "time prefix + event text",
// stored cut to 255 characters.
#pragma once

#include <string_view>

#include "base/date_time_format.h"
#include "db/db.h"
#include "platform/clock.h"

namespace vorta {

inline constexpr int kLogTextSize = 255;

class ActivityLog {
 public:
  // REQUIRES: the arguments outlive the log. `data_center` may be closed: the
  // first append opens it, later appends reuse it.
  ActivityLog(Connection& data_center, Clock& clock, const DateTimePattern& prefix_pattern);

  // Writes one row: the time prefix of this moment followed by `event_text`,
  // cut to 255 UTF-16 code units without splitting a character. Throws Error
  // when the row cannot be written.
  void Append(std::string_view event_text);

 private:
  Connection& data_center_;
  Clock& clock_;
  const DateTimePattern& prefix_pattern_;
};

}  // namespace vorta
