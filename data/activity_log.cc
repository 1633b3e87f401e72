#include "data/activity_log.h"

#include <algorithm>
#include <string>

#include "base/date_time.h"
#include "base/utf8.h"
#include "data/outbox_file.h"
#include "platform/crash_point.h"

namespace vorta {
namespace {

// Desc is a reserved word of the SQL dialect: it is always bracketed.
constexpr std::string_view kInsertSql = "insert into tbl_app_log ([Desc]) values (:desc)";
// Not max(Id): some drivers type an aggregate as text. No "top 1": where a
// driver lacks it, the ODBC layer's row limit makes a second run of one
// prepared statement read nothing (SQLite ODBC driver). Only the first row
// is ever fetched.
constexpr std::string_view kLatestSql =
    "select Id from tbl_app_log where [Desc] = :desc order by Id desc";

}  // namespace

ActivityLog::ActivityLog(Connection& data_center, Clock& clock,
                         const DateTimePattern& prefix_pattern)
    : data_center_(data_center),
      clock_(clock),
      prefix_pattern_(prefix_pattern),
      latest_(
          data_center.CreateQuery(std::string(kLatestSql), {{"Id", ColumnKind::kAutoIncrement}})) {}

ActivityLog::~ActivityLog() = default;

void ActivityLog::Append(std::string_view event_text) { AppendLine(Line(event_text)); }

std::string ActivityLog::Line(std::string_view event_text) const {
  std::string desc;
  prefix_pattern_.AppendTo(clock_.Now(), &desc);
  desc.append(event_text);
  desc.resize(Utf16Prefix(desc, kLogTextSize));  // the column holds 255 characters
  return desc;
}

void ActivityLog::AppendLine(std::string_view line) {
  // A run that logs nothing never opens the data-center database.
  if (!data_center_.IsOpen()) data_center_.Open();
  data_center_.Execute(kInsertSql, {{"desc", std::string(line)}});
}

void ActivityLog::AppendLines(const std::vector<std::string>& lines) {
  if (!data_center_.IsOpen()) data_center_.Open();
  WriteTransaction transaction(data_center_);
  for (const std::string& line : lines) {
    data_center_.Execute(kInsertSql, {{"desc", line}});
    CrashPoint("log_row_written");
  }
  transaction.Commit();
}

bool ActivityLog::Contains(std::string_view line, std::optional<int64_t> after_id) {
  const std::optional<int64_t> latest = LatestIdOf(line);
  return latest && (!after_id || *latest > *after_id);
}

std::optional<int64_t> ActivityLog::LatestIdOf(std::string_view line) {
  latest_->Reopen({{"desc", std::string(line)}});
  const Value id = latest_->Get(0);  // null at the end: no row
  latest_->Close();
  if (id.null) return std::nullopt;
  return id.integer;
}

size_t ActivityLog::LongestWholeFileName() const {
  // Day, hour and minute have two digits and the year four: only the month's
  // abbreviation (and the separators) make one prefix longer than another.
  size_t longest = 0;
  for (int month = 1; month <= 12; ++month) {
    std::string prefix;
    prefix_pattern_.AppendTo(MakeDateTime(2000, month, 28, 23, 59), &prefix);
    longest = std::max(longest, Utf16Units(prefix));
  }
  longest += Utf16Units(kFileCreatedHead);
  return longest >= kLogTextSize ? 0 : kLogTextSize - longest;
}

int64_t ActivityLog::LastId() {
  if (!data_center_.IsOpen()) data_center_.Open();
  // Not max(Id): some drivers type an aggregate as text.
  auto last = data_center_.CreateQuery("select top 1 Id from tbl_app_log order by Id desc",
                                       {{"Id", ColumnKind::kAutoIncrement}});
  last->Open();
  int64_t id = 0;
  if (!last->AtEnd()) {
    const Value value = last->Get(0);
    if (!value.null) id = value.integer;
  }
  last->Close();
  return id;
}

std::vector<std::string> ActivityLog::LatestFileNames(int rows) {
  if (!data_center_.IsOpen()) data_center_.Open();
  auto latest = data_center_.CreateQuery(
      "select top " + std::to_string(rows) + " [Desc] as d from tbl_app_log order by Id desc",
      {{"d", ColumnKind::kText}});
  std::vector<std::string> names;
  for (latest->Open(); !latest->AtEnd(); latest->Next()) {
    const Value value = latest->Get(0);
    if (value.null) continue;
    const std::optional<std::string_view> name = FileNameOfLogLine(value.text);
    if (name && !name->empty()) names.emplace_back(*name);
  }
  latest->Close();
  return names;
}

std::vector<std::string> ActivityLog::DescsHolding(std::string_view text,
                                                   std::optional<int64_t> after_id,
                                                   std::optional<int64_t> up_to_id) {
  if (!data_center_.IsOpen()) data_center_.Open();
  std::string sql = "select [Desc] as d from tbl_app_log where [Desc] like :pattern";
  if (after_id) sql += " and Id > :after";
  if (up_to_id) sql += " and Id <= :up_to";
  auto rows = data_center_.CreateQuery(sql, {{"d", ColumnKind::kText}});
  rows->SetParam("pattern", "%" + std::string(text) + "%");
  if (after_id) rows->SetParam("after", *after_id);
  if (up_to_id) rows->SetParam("up_to", *up_to_id);
  std::vector<std::string> descs;
  for (rows->Open(); !rows->AtEnd(); rows->Next()) {
    const Value value = rows->Get(0);
    if (!value.null) descs.emplace_back(value.text);
  }
  rows->Close();
  return descs;
}

void ActivityLog::CheckWritable() {
  if (!data_center_.IsOpen()) data_center_.Open();
  WriteTransaction probe(data_center_);
  data_center_.Execute(kInsertSql, {{"desc", Line(" -- probe")}});
  // Leaving the scope rolls the probe row back.
}

}  // namespace vorta
