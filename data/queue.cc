#include "data/queue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "base/date_time.h"
#include "base/error.h"

namespace vorta {
namespace {

struct QueueKindInfo {
  std::string_view table;  // the Tabla value, also the data table joined
  std::string_view read_back;
};

constexpr QueueKindInfo kQueueKinds[] = {
    {"Tbl_App_Saldos",
     "select B.*, A.*\n"
     "from tbl_web_acciones as A left join Tbl_App_Saldos as B on A.Id = B.Id\n"
     "where A.Tabla = 'Tbl_App_Saldos' and A.Status = :status"},
    {"Tbl_App_Productos",
     "select B.*, A.*\n"
     "from tbl_web_acciones as A left join Tbl_App_Productos as B on A.Id = B.Id\n"
     "where A.Tabla = 'Tbl_App_Productos' and A.Status = :status"},
};

const QueueKindInfo& InfoOf(QueueKind kind) { return kQueueKinds[static_cast<int>(kind)]; }

constexpr size_t kStampSize = 17;

// A stamp is the 17 digits of the stamp pattern: anything else means the
// stamp pattern or its settings went wrong, and no row may be claimed with it.
void CheckStamp(std::string_view stamp) {
  bool digits = stamp.size() == kStampSize;
  for (char c : stamp) digits = digits && c >= '0' && c <= '9';
  if (!digits) throw Error("queue: claim stamp \"" + std::string(stamp) + "\" is not 17 digits");
}

}  // namespace

std::string ClaimedStatus(std::string_view stamp) {
  return std::string(kClaimedPrefix) + std::string(stamp);
}

std::string_view QueueTable(QueueKind kind) { return InfoOf(kind).table; }

std::string_view ReadBackSql(QueueKind kind) { return InfoOf(kind).read_back; }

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
      claimed_rows_(company.CreateQuery(
          "select Id, Accion from tbl_web_acciones where Tabla = :tabla and Status = :status",
          {{"Id", ColumnKind::kInteger}, {"Accion", ColumnKind::kText, 255}})) {}

PendingQueue::~PendingQueue() = default;

bool PendingQueue::AnyWaiting(QueueKind kind) {
  waiting_->Reopen({{"tabla", std::string(InfoOf(kind).table)}});
  const bool any = !waiting_->AtEnd();
  waiting_->Close();
  return any;
}

std::string PendingQueue::NextStamp() {
  last_stamp_ = std::max(ToMilliseconds(clock_.Now()), last_stamp_ + 1);
  std::string stamp = stamp_pattern_.Format(FromMilliseconds(last_stamp_));
  CheckStamp(stamp);
  return stamp;
}

std::optional<int64_t> PendingQueue::Claim(QueueKind kind, std::string_view stamp) {
  CheckStamp(stamp);
  const std::string table(InfoOf(kind).table);
  // The check and the claim are one transaction, so no other process can
  // take the same stamp in between. Local time repeats an hour when daylight
  // saving ends (or the clock is set back), so a stamp may also be that of
  // rows an interrupted run left claimed.
  WriteTransaction transaction(company_);
  stamp_in_use_->Reopen({{"tabla", table}, {"status", ClaimedStatus(stamp)}});
  const bool taken = !stamp_in_use_->AtEnd();
  stamp_in_use_->Close();
  if (taken) return std::nullopt;
  const int64_t claimed = company_.Execute(
      "Update Tbl_Web_Acciones set Status = :claimed where Tabla = :tabla and Status = 'N'",
      {{"claimed", ClaimedStatus(stamp)}, {"tabla", table}});
  transaction.Commit();
  return claimed;
}

RowCounts PendingQueue::ClaimedRows(QueueKind kind, std::string_view stamp) {
  CheckStamp(stamp);
  claimed_rows_->Reopen(
      {{"tabla", std::string(InfoOf(kind).table)}, {"status", ClaimedStatus(stamp)}});
  RowCounts rows;
  for (; !claimed_rows_->AtEnd(); claimed_rows_->Next()) {
    QueueRowKey key;
    const Value id = claimed_rows_->Get(0);
    if (!id.null) key.id = id.integer;
    const Value accion = claimed_rows_->Get(1);
    if (!accion.null) key.accion = std::string(accion.text);
    ++rows[key];
  }
  claimed_rows_->Close();
  return rows;
}

void PendingQueue::OpenClaimed(Query& read_back, std::string_view stamp) {
  CheckStamp(stamp);
  read_back.Reopen({{"status", ClaimedStatus(stamp)}});
}

void PendingQueue::DeleteClaimed(QueueKind kind, std::string_view stamp) {
  CheckStamp(stamp);
  company_.Execute("Delete from Tbl_Web_Acciones where Tabla = :tabla and Status = :claimed",
                   {{"tabla", std::string(InfoOf(kind).table)}, {"claimed", ClaimedStatus(stamp)}});
}

PendingQueue::Settled PendingQueue::Settle(QueueKind kind, std::string_view stamp,
                                           const std::vector<std::optional<int64_t>>& delete_ids,
                                           const std::vector<std::optional<int64_t>>& requeue_ids) {
  CheckStamp(stamp);
  Settled settled;
  WriteTransaction transaction(company_);
  for (const auto& id : delete_ids) settled.deleted += ChangeId(true, kind, stamp, id);
  for (const auto& id : requeue_ids) settled.requeued += ChangeId(false, kind, stamp, id);
  transaction.Commit();
  return settled;
}

int64_t PendingQueue::ChangeId(bool remove, QueueKind kind, std::string_view stamp,
                               const std::optional<int64_t>& id) {
  const std::string_view change =
      remove ? "Delete from Tbl_Web_Acciones" : "Update Tbl_Web_Acciones set Status = 'N'";
  const std::string where = " where Tabla = :tabla and Status = :claimed and Id ";
  const std::string table(InfoOf(kind).table);
  if (!id) {
    return company_.Execute(std::string(change) + where + "is null",
                            {{"tabla", table}, {"claimed", ClaimedStatus(stamp)}});
  }
  return company_.Execute(std::string(change) + where + "= :id",
                          {{"tabla", table}, {"claimed", ClaimedStatus(stamp)}, {"id", *id}});
}

}  // namespace vorta
