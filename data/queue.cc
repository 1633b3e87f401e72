#include "data/queue.h"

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

std::string ClaimedStatus(std::string_view stamp) { return "EnP" + std::string(stamp); }

}  // namespace

std::string_view ReadBackSql(QueueKind kind) { return InfoOf(kind).read_back; }

PendingQueue::PendingQueue(Connection& company, Clock& clock, const DateTimePattern& stamp_pattern)
    : company_(company),
      clock_(clock),
      stamp_pattern_(stamp_pattern),
      stamp_in_use_(company.CreateQuery(
          "select Id from tbl_web_acciones where Tabla = :tabla and Status = :status",
          {{"Id", ColumnKind::kInteger}})) {}

PendingQueue::~PendingQueue() = default;

std::string PendingQueue::Claim(QueueKind kind) {
  const QueueKindInfo& info = InfoOf(kind);
  // Local time repeats an hour when daylight saving ends (or the clock is set
  // back), so "now" may be the stamp of rows an interrupted run left claimed;
  // claiming with it would publish and delete those rows again.
  int64_t milliseconds = ToMilliseconds(clock_.Now());
  std::string stamp;
  for (;; ++milliseconds) {
    stamp = stamp_pattern_.Format(FromMilliseconds(milliseconds));
    CheckStamp(stamp);
    stamp_in_use_->Reopen({{"tabla", std::string(info.table)}, {"status", ClaimedStatus(stamp)}});
    if (stamp_in_use_->AtEnd()) break;
  }
  stamp_in_use_->Close();
  company_.Execute(
      "Update Tbl_Web_Acciones set Status = :claimed where Tabla = :tabla and Status = 'N'",
      {{"claimed", ClaimedStatus(stamp)}, {"tabla", std::string(info.table)}});
  return stamp;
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

}  // namespace vorta
