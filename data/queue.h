// The pending-action queue tbl_web_acciones: claim the waiting rows of a kind
// with a stamp of this export, read them back joined to their data rows, and
// delete them after the export's last file; and for the recovery of a claim
// whose run ended early (export/recovery.h), count its rows and delete or
// requeue them; for the operator's commands, count a kind's rows by Status
// and put a claim back to waiting. Rows of other kinds are never touched.
// A queue kind is a claimed row of kExportKinds; a claim stamp is what
// ParseClaimStamp accepts.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/date_time_format.h"
#include "base/value.h"
#include "data/export_kinds.h"
#include "db/db.h"
#include "platform/clock.h"

namespace vorta {

// REQUIRES of every `kind` below: a claimed one (ExportKindInfo::claimed).
// The Tabla value of a kind ("Tbl_App_Saldos", "Tbl_App_Productos").
inline std::string_view QueueTable(ExportKind kind) { return KindInfo(kind).table; }
// The read-back statement of a kind: its claimed rows joined to their data
// rows; its one text parameter is `status`.
std::string_view ReadBackSql(ExportKind kind);

// A claimed row's Status: this prefix and the claim's stamp.
inline constexpr std::string_view kClaimedPrefix = "EnP";
std::string ClaimedStatus(std::string_view stamp);
// The stamp of the claimed Status `status` (whatever follows the prefix);
// none when `status` is not a claimed one.
std::optional<std::string_view> StampOfStatus(std::string_view status);

// A claim stamp is the local time in the stamp pattern (kStampPattern,
// "ddmmyyyyhhnnsszzz"): 17 digits.
inline constexpr size_t kClaimStampSize = 17;
struct ClaimStamp {
  // The local time the digits spell; none when they spell no time (a claim
  // some other program made): such a claim has no age, but is a claim.
  std::optional<DateTime> time;
};
// `text` read as a claim stamp; none unless it is kClaimStampSize digits.
std::optional<ClaimStamp> ParseClaimStamp(std::string_view text);

// A queue row as one claim tells its rows apart (the table and the stamp are
// the claim's): its Id and its Accion, either of which may be null.
struct QueueRowKey {
  std::optional<int64_t> id;
  std::optional<std::string> accion;
  auto operator<=>(const QueueRowKey&) const = default;
};
// Rows counted: identical rows are one key with their number.
using RowCounts = std::map<QueueRowKey, int64_t>;

// What the operator's commands read and change of a company's queue, outside
// any run's claim. The rows of `kind` per Status:
std::map<std::string, int64_t> CountByStatus(Connection& company, ExportKind kind);
// How many rows of `kind` are claimed with `stamp`.
int64_t CountClaimed(Connection& company, ExportKind kind, std::string_view stamp);
// Puts the rows of `kind` claimed with `stamp` back to waiting ("N").
// Returns how many it put back.
int64_t RequeueClaimed(Connection& company, ExportKind kind, std::string_view stamp);

class PendingQueue {
 public:
  // REQUIRES: the arguments outlive the queue.
  PendingQueue(Connection& company, Clock& clock, const DateTimePattern& stamp_pattern);
  ~PendingQueue();

  // Whether a row of `kind` is waiting ("N").
  bool AnyWaiting(ExportKind kind);
  // A claim stamp: the local time as 17 digits, but always later than the
  // last one this queue gave, so two claims of one run never share one.
  std::string NextStamp();
  // In one write transaction: unless a row of `kind` holds `stamp` already
  // (an earlier claim, another process's), moves every waiting row of the
  // kind to the claimed status ClaimedStatus(stamp). Returns how many rows it
  // claimed, or nullopt, having changed nothing, when the stamp was taken.
  std::optional<int64_t> Claim(ExportKind kind, std::string_view stamp);
  // The rows of `kind` claimed with `stamp`, counted.
  RowCounts ClaimedRows(ExportKind kind, std::string_view stamp);
  // The same rows one Id at a time, so that no more than one Id's rows are
  // held at once, in order of Id: every row (`after` none: the rows of no
  // Id together, first or last as the database orders nulls), or those of
  // the Ids after `after`. OpenClaimedIds starts the read, NextClaimedId
  // sets `*rows` to the next Id's rows, counted (false, the read closed,
  // after the last), CloseClaimedIds ends it early. Another statement of
  // this queue may run only once the read is closed.
  void OpenClaimedIds(ExportKind kind, std::string_view stamp, std::optional<int64_t> after = {});
  bool NextClaimedId(RowCounts* rows);
  void CloseClaimedIds();
  // The rows of no Id alone, counted.
  RowCounts ClaimedRowsOfNoId(ExportKind kind, std::string_view stamp);
  // Deletes the rows of `kind` claimed with `stamp` whose Id is `id`, or
  // puts them back to waiting ("N"); returns how many.
  int64_t DeleteClaimedId(ExportKind kind, std::string_view stamp,
                          const std::optional<int64_t>& id);
  int64_t RequeueClaimedId(ExportKind kind, std::string_view stamp,
                           const std::optional<int64_t>& id);
  // The same for the rows whose Id is from `first` to `last`, both included:
  // one statement for a run of Ids.
  int64_t DeleteClaimedIds(ExportKind kind, std::string_view stamp, int64_t first, int64_t last);
  int64_t RequeueClaimedIds(ExportKind kind, std::string_view stamp, int64_t first, int64_t last);
  // The Status of the rows claimed with `stamp`, which the export's read-back
  // statement reads them by. Throws Error unless `stamp` is a claim stamp.
  static std::string ClaimedStatusOf(std::string_view stamp);
  // Deletes the rows of `kind` claimed with `stamp`; returns how many.
  int64_t DeleteClaimed(ExportKind kind, std::string_view stamp);
  // How many rows of `kind` hold the claimed status of `stamp`.
  int64_t CountClaimed(ExportKind kind, std::string_view stamp);

 private:
  // One statement on the claimed rows of the Ids `first` to `last` (none:
  // the rows of no Id): "delete" or "requeue".
  int64_t ChangeIds(bool remove, ExportKind kind, std::string_view stamp,
                    const std::optional<std::pair<int64_t, int64_t>>& ids);

  Connection& company_;
  Clock& clock_;
  const DateTimePattern& stamp_pattern_;
  int64_t last_stamp_ = -1;              // milliseconds of the last stamp given
  std::unique_ptr<Query> waiting_;       // one waiting row of a kind
  std::unique_ptr<Query> stamp_in_use_;  // a row already holding a candidate stamp
  std::unique_ptr<Query> claimed_rows_;  // Id and Accion of a claim's rows, by Id
  // The same of the rows with no Id, and of those after an Id.
  std::unique_ptr<Query> claimed_of_no_id_;
  std::unique_ptr<Query> claimed_after_id_;
  std::unique_ptr<Query> claimed_count_;  // how many rows hold a claimed status
  // The read OpenClaimedIds opened (claimed_rows_ or claimed_after_id_).
  Query* claimed_read_ = nullptr;
};

}  // namespace vorta
