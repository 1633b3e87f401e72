#include "export/journaled_records.h"

#include "platform/crash_point.h"

namespace vorta {

JournaledRecords::JournaledRecords(ClaimedRecordSource& records, ClaimJournal& journal,
                                   RowCounts published)
    : records_(records), claimed_(&records), journal_(journal), published_(std::move(published)) {
  file_.number = -1;
  PassOverPublished();
}

JournaledRecords::JournaledRecords(RecordSource& records, ClaimJournal& journal)
    : records_(records), claimed_(nullptr), journal_(journal) {
  file_.number = -1;
}

int JournaledRecords::WriteRecord(XmlDocument& doc, XmlDocument::Element collection) {
  if (claimed_ != nullptr) ++file_.rows[claimed_->CurrentRow()];
  ++rows_written_;
  const int lines = records_.WriteRecord(doc, collection);
  PassOverPublished();
  return lines;
}

void JournaledRecords::PassOverPublished() {
  while (!published_.empty() && !claimed_->AtEnd()) {
    const auto it = published_.find(claimed_->CurrentRow());
    if (it == published_.end()) return;
    if (--it->second == 0) published_.erase(it);
    claimed_->SkipRecord();
  }
}

void JournaledRecords::BeforeRename(const std::string& temp_path, const std::string& name,
                                    const std::string& log_line) {
  if (file_.number < 0 || file_.temp_path != temp_path) {
    file_.number = journal_.NextFileNumber();
    file_.temp_path = temp_path;
  }
  file_.name = name;
  file_.log_line = log_line;
  journal_.RecordFile(file_);
  CrashPoint("file_recorded");
}

void JournaledRecords::RenameFailed(bool published) {
  journal_.RecordState(file_.number,
                       published ? JournalFile::State::kPublished : JournalFile::State::kDiscarded);
  file_ = JournalFile{};
  file_.number = -1;
}

void JournaledRecords::Logged() {
  journal_.RecordLogged(file_.number);
  file_ = JournalFile{};
  file_.number = -1;
}

}  // namespace vorta
