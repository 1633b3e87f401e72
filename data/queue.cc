/*
 * Claims rows of tbl_web_acciones by writing a stamp into their Status, then reads, counts,
 * deletes or requeues just the rows that carry it. NextStamp gives a stamp and Claim uses it; none
 * from Claim means the stamp is taken and another is needed. From then on kind and stamp together
 * find the rows, until they are deleted or set back to 'N'. PendingQueue makes its reading queries
 * once and reopens them with new parameters, and claimed_read_ points at the one that an open walk
 * over Ids uses.
 */
#include "data/queue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "base/date_time.h"
#include "base/error.h"

namespace vorta {
namespace {

// A stamp is the 17 digits of the stamp pattern: anything else means the
// stamp pattern or its settings went wrong, and no row may be claimed with it.
void CheckStamp(std::string_view stamp) {
  // Only the form is tested: 17 digits that spell no time, such as a month 13, still give an
  // engaged result and pass.
  if (!ParseClaimStamp(stamp)) {
    throw Error("queue: claim stamp \"" + std::string(stamp) + "\" is not 17 digits");
  }
}

// A count(*) column, declared an integer column.
int64_t CountOf(const Value& value) { return value.null ? 0 : value.integer; }

// Does no checking of its own: the caller has made sure of the digits, and the longest field, the
// year, has four, so the int cannot overflow.
int DigitsValue(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

// The statements are built on the first call and kept for the life of the program, so the returned
// view stays valid. A kind that claims nothing gets an empty one. The left join keeps a queue row
// whose Id has no row in the data table; its B columns are then null.
std::string_view ReadBackSql(ExportKind kind) {
  static const std::array<std::string, kExportKindCount> statements = [] {
    std::array<std::string, kExportKindCount> made;
    for (const ExportKindInfo& info : kExportKinds) {
      if (!info.claimed()) continue;
      const std::string table(info.table);
      made[KindIndex(info.kind)] = "select B.*, A.*\nfrom tbl_web_acciones as A left join " +
                                   table + " as B on A.Id = B.Id\nwhere A.Tabla = '" + table +
                                   "' and A.Status = :status";
    }
    return made;
  }();
  return statements[KindIndex(kind)];
}

std::string ClaimedStatus(std::string_view stamp) {
  return std::string(kClaimedPrefix) + std::string(stamp);
}

// The view points into `status`. What follows the prefix is not checked to be a stamp;
// ParseClaimStamp does that.
std::optional<std::string_view> StampOfStatus(std::string_view status) {
  if (!status.starts_with(kClaimedPrefix)) return std::nullopt;
  return status.substr(kClaimedPrefix.size());
}

// Has three outcomes: none when the text is not 17 digits, a ClaimStamp without a time when a
// field is out of range, and one with its time otherwise. The fields run day, month, year, hour,
// minute, second, millisecond: "05032024143015250" is 5 March 2024, 14:30:15.250.
std::optional<ClaimStamp> ParseClaimStamp(std::string_view text) {
  if (text.size() != kClaimStampSize ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto field = [&](size_t pos, size_t length) {
    return DigitsValue(text.substr(pos, length));
  };
  const int day = field(0, 2), month = field(2, 2), year = field(4, 4);
  const int hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1 || hour > 23 || minute > 59 ||
      second > 59) {
    // Still a stamp, since rows may carry these digits in their Status; only its time is absent.
    return ClaimStamp{};
  }
  return ClaimStamp{MakeDateTime(year, month, day, hour, minute, second, field(14, 3))};
}

namespace {

// The one row of a "select count(*) as Filas" statement, which every driver
// gives even when no row matches.
int64_t CountRows(Connection& company, const std::string& sql,
                  std::initializer_list<SqlParam> params) {
  auto count = company.CreateQuery(sql, {{"Filas", ColumnKind::kInteger}});
  count->Reopen(params);
  return count->AtEnd() ? 0 : CountOf(count->Get(0));
}

}  // namespace

std::map<std::string, int64_t> CountByStatus(Connection& company, ExportKind kind) {
  const std::string table(QueueTable(kind));
  // A driver that tells an expression's type from the first row (the SQLite
  // ODBC driver) calls count(*) text when there is no group: the groups are
  // read only when the kind has rows.
  std::map<std::string, int64_t> rows;
  if (CountRows(company, "select count(*) as Filas from tbl_web_acciones where Tabla = :tabla",
                {{"tabla", table}}) == 0) {
    return rows;
  }
  auto counts = company.CreateQuery(
      "select Status, count(*) as Filas from tbl_web_acciones where Tabla = :tabla "
      "group by Status",
      {{"Status", ColumnKind::kText, 255}, {"Filas", ColumnKind::kInteger}});
  counts->Reopen({{"tabla", table}});
  for (; !counts->AtEnd(); counts->Next()) {
    const Value status = counts->Get(0);
    // Adds instead of assigning, because SQL groups null and empty Status apart while both land
    // under the empty key here.
    rows[status.null ? std::string() : std::string(status.text)] += CountOf(counts->Get(1));
  }
  return rows;
}

int64_t CountClaimed(Connection& company, ExportKind kind, std::string_view stamp) {
  CheckStamp(stamp);
  return CountRows(
      company,
      "select count(*) as Filas from tbl_web_acciones where Tabla = :tabla and Status = :status",
      {{"tabla", std::string(QueueTable(kind))}, {"status", ClaimedStatus(stamp)}});
}

// Puts the claimed rows back among the waiting ones and returns what Execute reports. The stamp is
// overwritten, so afterwards these rows can no longer be told from others that wait.
int64_t RequeueClaimed(Connection& company, ExportKind kind, std::string_view stamp) {
  CheckStamp(stamp);
  return company.Execute(
      "update tbl_web_acciones set Status = 'N' where Tabla = :tabla and Status = :claimed",
      {{"tabla", std::string(QueueTable(kind))}, {"claimed", ClaimedStatus(stamp)}});
}

namespace {

// The Id and Accion of the rows of a kind (:tabla) claimed with a stamp
// (:status), under the further condition `more`.
std::unique_ptr<Query> ClaimedRowsQuery(Connection& company, std::string_view more) {
  return company.CreateQuery(
      "select Id, Accion from tbl_web_acciones where Tabla = :tabla and Status = :status" +
          std::string(more),
      {{"Id", ColumnKind::kInteger}, {"Accion", ColumnKind::kText, 255}});
}

// The current row of a claimed-rows query as the claim tells rows apart.
QueueRowKey KeyOf(const Query& rows) {
  // A null column leaves its part of the key as constructed. For the Id that means none, which
  // keeps rows without an Id apart from those whose Id is 0.
  QueueRowKey key;
  const Value id = rows.Get(0);
  if (!id.null) key.id = id.integer;
  const Value accion = rows.Get(1);
  if (!accion.null) key.accion = std::string(accion.text);
  return key;
}

}  // namespace

// ClaimedRows and a walk opened without `after` share claimed_rows_, so ClaimedRows must not be
// called while such a walk is open: it would reopen and close the query under it.
PendingQueue::PendingQueue(Connection& company, Clock& clock, const DateTimePattern& stamp_pattern)
    : company_(company),
      clock_(clock),
      stamp_pattern_(stamp_pattern),
      // No "top 1": where a driver lacks it, the ODBC layer's row limit makes a
      // second run of one prepared statement read nothing (SQLite ODBC driver).
      // Only the first row is ever fetched.
      waiting_(company.CreateQuery(
          "select Id from tbl_web_acciones where Tabla = :tabla and Status = 'N'",
          {{"Id", ColumnKind::kInteger}})),
      stamp_in_use_(company.CreateQuery(
          "select Id from tbl_web_acciones where Tabla = :tabla and Status = :status",
          {{"Id", ColumnKind::kInteger}})),
      claimed_rows_(ClaimedRowsQuery(company, " order by Id")),
      claimed_of_no_id_(ClaimedRowsQuery(company, " and Id is null")),
      claimed_after_id_(ClaimedRowsQuery(company, " and Id > :after order by Id")),
      claimed_count_(company.CreateQuery(
          "select count(*) as Claimed from tbl_web_acciones where Tabla = :tabla and "
          "Status = :claimed",
          {{"Claimed", ColumnKind::kInteger}})) {}

PendingQueue::~PendingQueue() = default;

bool PendingQueue::AnyWaiting(ExportKind kind) {
  waiting_->Reopen({{"tabla", std::string(QueueTable(kind))}});
  const bool any = !waiting_->AtEnd();
  waiting_->Close();
  return any;
}

std::string PendingQueue::NextStamp() {
  // Takes the clock's millisecond, or one past the last stamp when the clock has not moved on or
  // has gone back. With the last stamp at 1000, a clock at 1000 gives 1001, and one at 400 after
  // that gives 1002. This holds for one object only; Claim checks the stamp against the table.
  last_stamp_ = std::max(ToMilliseconds(clock_.Now()), last_stamp_ + 1);
  std::string stamp = stamp_pattern_.Format(FromMilliseconds(last_stamp_));
  CheckStamp(stamp);
  return stamp;
}

std::optional<int64_t> PendingQueue::Claim(ExportKind kind, std::string_view stamp) {
  CheckStamp(stamp);
  const std::string table(QueueTable(kind));
  // The check and the claim are one transaction, so no other process can
  // take the same stamp in between. Local time repeats an hour when daylight
  // saving ends (or the clock is set back), so a stamp may also be that of
  // rows an interrupted run left claimed.
  WriteTransaction transaction(company_);
  stamp_in_use_->Reopen({{"tabla", table}, {"status", ClaimedStatus(stamp)}});
  const bool taken = !stamp_in_use_->AtEnd();
  stamp_in_use_->Close();
  // Leaves without Commit, as nothing was changed. None differs from a count of 0, which says the
  // stamp was free but no row was waiting.
  if (taken) return std::nullopt;
  // Takes the rows that are 'N' at this moment. One queued later stays 'N' and belongs to a later
  // claim.
  const int64_t claimed = company_.Execute(
      "Update Tbl_Web_Acciones set Status = :claimed where Tabla = :tabla and Status = 'N'",
      {{"claimed", ClaimedStatus(stamp)}, {"tabla", table}});
  transaction.Commit();
  return claimed;
}

RowCounts PendingQueue::ClaimedRows(ExportKind kind, std::string_view stamp) {
  CheckStamp(stamp);
  claimed_rows_->Reopen(
      {{"tabla", std::string(QueueTable(kind))}, {"status", ClaimedStatus(stamp)}});
  RowCounts rows;
  // Counts rows per key, so two queue rows with the same Id and Accion give one entry with the
  // count 2.
  for (; !claimed_rows_->AtEnd(); claimed_rows_->Next()) ++rows[KeyOf(*claimed_rows_)];
  claimed_rows_->Close();
  return rows;
}

// Rows without an Id need a statement of their own, because no comparison with a null Id is true:
// neither "Id = :id" nor "Id > :after" finds them.
RowCounts PendingQueue::ClaimedRowsOfNoId(ExportKind kind, std::string_view stamp) {
  CheckStamp(stamp);
  claimed_of_no_id_->Reopen(
      {{"tabla", std::string(QueueTable(kind))}, {"status", ClaimedStatus(stamp)}});
  RowCounts rows;
  for (; !claimed_of_no_id_->AtEnd(); claimed_of_no_id_->Next()) {
    ++rows[KeyOf(*claimed_of_no_id_)];
  }
  claimed_of_no_id_->Close();
  return rows;
}

void PendingQueue::OpenClaimedIds(ExportKind kind, std::string_view stamp,
                                  std::optional<int64_t> after) {
  CheckStamp(stamp);
  // Ends a walk that is still open, so at most one is under way and claimed_read_ names its query.
  CloseClaimedIds();
  const std::string table(QueueTable(kind));
  const std::string status = ClaimedStatus(stamp);
  // Resumes past an Id already dealt with; `after` itself is left out, and so are rows without an
  // Id. Without `after` the walk covers the whole claim, those rows included.
  if (after) {
    claimed_read_ = claimed_after_id_.get();
    claimed_read_->Reopen({{"tabla", table}, {"status", status}, {"after", *after}});
  } else {
    claimed_read_ = claimed_rows_.get();
    claimed_read_->Reopen({{"tabla", table}, {"status", status}});
  }
}

// Gives all rows of one Id per call, and false once the walk is over or when none is open. For the
// Ids 5, 5, 7 the first call gives both rows of 5, the second the row of 7, the third false.
bool PendingQueue::NextClaimedId(RowCounts* rows) {
  rows->clear();
  if (claimed_read_ == nullptr) return false;
  // The rows of one Id are adjacent: the statement orders them by Id.
  for (; !claimed_read_->AtEnd(); claimed_read_->Next()) {
    QueueRowKey key = KeyOf(*claimed_read_);
    // Returns before Next, so the first row of the following Id stays current and the next call
    // begins with it.
    if (!rows->empty() && rows->begin()->first.id != key.id) return true;
    ++(*rows)[std::move(key)];
  }
  // Closing here makes the next call return false, while this one still hands over the last Id's
  // rows.
  CloseClaimedIds();
  return !rows->empty();
}

void PendingQueue::CloseClaimedIds() {
  // Does nothing when no walk is open, so it may be called at any time.
  if (claimed_read_ != nullptr) claimed_read_->Close();
  claimed_read_ = nullptr;
}

int64_t PendingQueue::DeleteClaimedId(ExportKind kind, std::string_view stamp,
                                      const std::optional<int64_t>& id) {
  CheckStamp(stamp);
  // A single Id goes down as a range whose ends are equal, and an absent one as no range, which
  // ChangeIds takes to mean the rows whose Id is null.
  return ChangeIds(true, kind, stamp, id ? std::optional(std::pair(*id, *id)) : std::nullopt);
}

int64_t PendingQueue::RequeueClaimedId(ExportKind kind, std::string_view stamp,
                                       const std::optional<int64_t>& id) {
  CheckStamp(stamp);
  return ChangeIds(false, kind, stamp, id ? std::optional(std::pair(*id, *id)) : std::nullopt);
}

// Both ends belong to the range. Rows of this claim without an Id are not touched; DeleteClaimedId
// with no Id removes those.
int64_t PendingQueue::DeleteClaimedIds(ExportKind kind, std::string_view stamp, int64_t first,
                                       int64_t last) {
  CheckStamp(stamp);
  return ChangeIds(true, kind, stamp, std::pair(first, last));
}

int64_t PendingQueue::RequeueClaimedIds(ExportKind kind, std::string_view stamp, int64_t first,
                                        int64_t last) {
  CheckStamp(stamp);
  return ChangeIds(false, kind, stamp, std::pair(first, last));
}

std::string PendingQueue::ClaimedStatusOf(std::string_view stamp) {
  CheckStamp(stamp);
  return ClaimedStatus(stamp);
}

int64_t PendingQueue::DeleteClaimed(ExportKind kind, std::string_view stamp) {
  CheckStamp(stamp);
  // Goes by kind and stamp alone, so it also removes the claimed rows that have no Id.
  return company_.Execute(
      "Delete from Tbl_Web_Acciones where Tabla = :tabla and Status = :claimed",
      {{"tabla", std::string(QueueTable(kind))}, {"claimed", ClaimedStatus(stamp)}});
}

int64_t PendingQueue::CountClaimed(ExportKind kind, std::string_view stamp) {
  CheckStamp(stamp);
  claimed_count_->Reopen(
      {{"tabla", std::string(QueueTable(kind))}, {"claimed", ClaimedStatus(stamp)}});
  // Read without testing AtEnd: a count(*) with no "group by" gives one row even when nothing
  // matches.
  const Value count = claimed_count_->Get(0);
  claimed_count_->Close();
  return count.null ? 0 : count.integer;
}

int64_t PendingQueue::ChangeIds(bool remove, ExportKind kind, std::string_view stamp,
                                const std::optional<std::pair<int64_t, int64_t>>& ids) {
  const std::string_view change =
      remove ? "Delete from Tbl_Web_Acciones" : "Update Tbl_Web_Acciones set Status = 'N'";
  // Status is part of the condition in every form, so a row with the same Id that was queued after
  // the claim, or is held under another stamp, stays as it is.
  const std::string where = " where Tabla = :tabla and Status = :claimed and Id ";
  const std::string table(QueueTable(kind));
  if (!ids) {
    return company_.Execute(std::string(change) + where + "is null",
                            {{"tabla", table}, {"claimed", ClaimedStatus(stamp)}});
  }
  // Equal ends become a plain "=". Otherwise the range form applies, and 10 to 20 changes both 10
  // and 20 and what lies between; with `first` above `last` it matches nothing.
  if (ids->first == ids->second) {
    return company_.Execute(
        std::string(change) + where + "= :id",
        {{"tabla", table}, {"claimed", ClaimedStatus(stamp)}, {"id", ids->first}});
  }
  return company_.Execute(std::string(change) + where + ">= :first and Id <= :last",
                          {{"tabla", table},
                           {"claimed", ClaimedStatus(stamp)},
                           {"first", ids->first},
                           {"last", ids->second}});
}

}  // namespace vorta
