// The pending-action queue tbl_web_acciones: claim the waiting rows of a kind
// with a stamp of this export, read them back joined to their data rows, and
// delete them after the export's last file. Rows of other kinds and rows
// claimed by earlier runs are never touched.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/date_time_format.h"
#include "db/db.h"
#include "platform/clock.h"

namespace vorta {

enum class QueueKind { kSales, kProducts };

// The read-back statement of a kind; its one text parameter is `status`.
std::string_view ReadBackSql(QueueKind kind);

class PendingQueue {
 public:
  // REQUIRES: the arguments outlive the queue.
  PendingQueue(Connection& company, Clock& clock, const DateTimePattern& stamp_pattern);
  ~PendingQueue();

  // Takes a claim stamp and moves every waiting row of `kind` to the claimed
  // status "EnP" + stamp, in one statement. Returns the stamp (17 digits).
  std::string Claim(QueueKind kind);
  // Closes `read_back`, sets its status parameter for `stamp`, opens it.
  void OpenClaimed(Query& read_back, std::string_view stamp);
  // Deletes the rows of `kind` claimed with `stamp`.
  void DeleteClaimed(QueueKind kind, std::string_view stamp);

 private:
  Connection& company_;
  Clock& clock_;
  const DateTimePattern& stamp_pattern_;
  std::unique_ptr<Query> stamp_in_use_;  // rows already holding a candidate stamp
};

}  // namespace vorta
