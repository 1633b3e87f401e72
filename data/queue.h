// The pending-action queue tbl_web_acciones: claim the waiting rows of a kind
// with a stamp of this export, read them back joined to their data rows, and
// delete them after the export's last file; and for the recovery of a claim
// whose run ended early (export/recovery.h), count its rows and delete or
// requeue them. Rows of other kinds are never touched.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time_format.h"
#include "db/db.h"
#include "platform/clock.h"

namespace vorta {

enum class QueueKind { kSales, kProducts };

// A claimed row's Status: this prefix and the claim's stamp.
inline constexpr std::string_view kClaimedPrefix = "EnP";
std::string ClaimedStatus(std::string_view stamp);

// The Tabla value of a kind ("Tbl_App_Saldos", "Tbl_App_Productos").
std::string_view QueueTable(QueueKind kind);
// The read-back statement of a kind; its one text parameter is `status`.
std::string_view ReadBackSql(QueueKind kind);

// A queue row as one claim tells its rows apart (the table and the stamp are
// the claim's): its Id and its Accion, either of which may be null.
struct QueueRowKey {
  std::optional<int64_t> id;
  std::optional<std::string> accion;
  auto operator<=>(const QueueRowKey&) const = default;
};
// Rows counted: identical rows are one key with their number.
using RowCounts = std::map<QueueRowKey, int64_t>;

class PendingQueue {
 public:
  // REQUIRES: the arguments outlive the queue.
  PendingQueue(Connection& company, Clock& clock, const DateTimePattern& stamp_pattern);
  ~PendingQueue();

  // Whether a row of `kind` is waiting ("N").
  bool AnyWaiting(QueueKind kind);
  // A claim stamp: the local time as 17 digits, but always later than the
  // last one this queue gave, so two claims of one run never share one.
  std::string NextStamp();
  // In one write transaction: unless a row of `kind` holds `stamp` already
  // (an earlier claim, another process's), moves every waiting row of the
  // kind to the claimed status "EnP" + stamp. Returns how many rows it
  // claimed, or nullopt, having changed nothing, when the stamp was taken.
  std::optional<int64_t> Claim(QueueKind kind, std::string_view stamp);
  // The rows of `kind` claimed with `stamp`, counted.
  RowCounts ClaimedRows(QueueKind kind, std::string_view stamp);
  // Closes `read_back`, sets its status parameter for `stamp`, opens it.
  void OpenClaimed(Query& read_back, std::string_view stamp);
  // Deletes the rows of `kind` claimed with `stamp`.
  void DeleteClaimed(QueueKind kind, std::string_view stamp);

  // In one write transaction, for the rows of `kind` claimed with `stamp`:
  // deletes those whose Id is in `delete_ids` and puts those whose Id is in
  // `requeue_ids` back to waiting ("N"). Returns the rows deleted and
  // requeued.
  struct Settled {
    int64_t deleted = 0;
    int64_t requeued = 0;
  };
  Settled Settle(QueueKind kind, std::string_view stamp,
                 const std::vector<std::optional<int64_t>>& delete_ids,
                 const std::vector<std::optional<int64_t>>& requeue_ids);

 private:
  // One statement on the claimed rows of `id`: "delete" or "requeue".
  int64_t ChangeId(bool remove, QueueKind kind, std::string_view stamp,
                   const std::optional<int64_t>& id);

  Connection& company_;
  Clock& clock_;
  const DateTimePattern& stamp_pattern_;
  int64_t last_stamp_ = -1;              // milliseconds of the last stamp given
  std::unique_ptr<Query> waiting_;       // one waiting row of a kind
  std::unique_ptr<Query> stamp_in_use_;  // a row already holding a candidate stamp
  std::unique_ptr<Query> claimed_rows_;  // Id and Accion of a claim's rows
};

}  // namespace vorta
