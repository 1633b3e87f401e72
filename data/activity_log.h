// The activity log: one row of tbl_app_log in the data-center database per
// saved file, per failed company connection and per recovered claim, "time
// prefix + event text", stored cut to 255 characters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time_format.h"
#include "db/db.h"
#include "platform/clock.h"

namespace vorta {

inline constexpr int kLogTextSize = 255;

class ActivityLog {
 public:
  // REQUIRES: the arguments outlive the log. `data_center` may be closed: the
  // first use opens it, later ones reuse it.
  ActivityLog(Connection& data_center, Clock& clock, const DateTimePattern& prefix_pattern);
  ~ActivityLog();

  // Writes one row: the time prefix of this moment followed by `event_text`,
  // cut to 255 UTF-16 code units without splitting a character. Throws Error
  // when the row cannot be written.
  void Append(std::string_view event_text);

  // The same in two steps, for a row that a journal must name before it is
  // written: the Desc of a row for `event_text` at this moment, then the row.
  std::string Line(std::string_view event_text) const;
  void AppendLine(std::string_view line);
  // Writes one row per line of `lines`, in their order, in one transaction:
  // all of them or, when anything fails (or the process ends before the
  // commit), none.
  void AppendLines(const std::vector<std::string>& lines);
  // Whether a row holds `line` (as Line gives it) as its Desc; only rows
  // after the row `after_id` count when it is given.
  bool Contains(std::string_view line, std::optional<int64_t> after_id = std::nullopt);
  // The Id of the latest row holding `line` as its Desc; none when no row does.
  std::optional<int64_t> LatestIdOf(std::string_view line);
  // The most UTF-16 code units of a file name that its file-created line
  // keeps whole in any month: 255 less the longest time prefix the regional
  // settings give and the text before the name.
  size_t LongestWholeFileName() const;

  // The Id of the log's last row (0 when it has none): rows written later
  // have larger Ids.
  int64_t LastId();
  // The file names that the file lines among the log's last `rows` rows
  // hold whole (as FileCreatedText writes them), latest first.
  std::vector<std::string> LatestFileNames(int rows);
  // The Descs of the rows that hold `text` (SQL LIKE: "_" in `text` also
  // matches any one character), only those after the row `after_id` when
  // given, and only those up to the row `up_to_id` (included) when given.
  std::vector<std::string> DescsHolding(std::string_view text, std::optional<int64_t> after_id,
                                        std::optional<int64_t> up_to_id = std::nullopt);
  // Opens the data-center database and proves that a row can be written to
  // the log: inserts one in a write transaction that is then rolled back.
  // Throws Error naming the database or the table otherwise.
  void CheckWritable();

 private:
  Connection& data_center_;
  Clock& clock_;
  const DateTimePattern& prefix_pattern_;
  std::unique_ptr<Query> latest_;  // the latest row holding a Desc
};

}  // namespace vorta
