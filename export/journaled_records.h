// The records of an export as its journal sees them: records each file (its
// temporary file, its name, its log row and, for a claimed export, the queue
// rows it carries) before it is renamed into place. Passes over rows already
// in a published file, as a recovery asks.
#pragma once

#include <string>

#include "data/claim_journal.h"
#include "export/batch_writer.h"
#include "export/exports.h"

namespace vorta {

class JournaledRecords : public RecordSource, public PublishEvents {
 public:
  // A claimed export's records, whose queue rows each file record counts.
  // REQUIRES: the arguments outlive the object; `records` is open.
  // `published` counts rows to pass over (the same Id and Accion as often as
  // counted).
  JournaledRecords(ClaimedRecordSource& records, ClaimJournal& journal, RowCounts published = {});
  // The stock export's records: its files are recorded with no rows.
  JournaledRecords(RecordSource& records, ClaimJournal& journal);

  bool AtEnd() const override { return records_.AtEnd(); }
  void WriteLeadingBlock(XmlDocument& doc, XmlDocument::Element root) override {
    records_.WriteLeadingBlock(doc, root);
  }
  int WriteRecord(XmlDocument& doc, XmlDocument::Element collection) override;

  void BeforeRename(const std::string& temp_path, const std::string& name,
                    const std::string& log_line) override;
  bool RecordUndone() override { return journal_.last_failure_undone(); }
  void RenameFailed(bool published) override;
  void Logged() override;

  // The rows written so far into files of this object, counted.
  int64_t rows_written() const { return rows_written_; }

 private:
  void PassOverPublished();

  RecordSource& records_;
  ClaimedRecordSource* claimed_;  // null for the stock export
  ClaimJournal& journal_;
  RowCounts published_;
  JournalFile file_;  // the file being written: its rows so far
  int64_t rows_written_ = 0;
};

}  // namespace vorta
