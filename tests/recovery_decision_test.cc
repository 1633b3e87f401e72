// The rule that decides whether a journaled file was published, over every
// combination of the evidence a recovery has (docs/recovery.md).
#include <gtest/gtest.h>

#include <string>

#include "export/recovery.h"

namespace vorta {
namespace {

using State = JournalFile::State;

// What the outbox shows of the file's name.
enum class Name { kAbsent, kPresent, kTakenBySync };

struct Row {
  bool temp_present;
  Name name;
  bool log_row;
  bool published;
  const char* why;
};

// A file the journal recorded before its rename, and nothing more.
constexpr Row kRecordedOnly[] = {
    {true, Name::kAbsent, false, false, "the rename never happened"},
    {true, Name::kAbsent, true, true, "a log row is written only after the rename"},
    {true, Name::kPresent, false, true, "a rename by link and unlink cut short"},
    {true, Name::kPresent, true, true, "link made, unlink failed, logged by a recovery"},
    {true, Name::kTakenBySync, false, false, "the temporary file proves no rename"},
    {true, Name::kTakenBySync, true, true, "the log row proves the rename"},
    {false, Name::kAbsent, false, true, "renamed, then taken before the log row"},
    {false, Name::kAbsent, true, true, "renamed and logged"},
    {false, Name::kPresent, false, true, "renamed, crash before the log row"},
    {false, Name::kPresent, true, true, "renamed and logged, not yet taken"},
    {false, Name::kTakenBySync, false, true, "renamed, taken, crash before the log row"},
    {false, Name::kTakenBySync, true, true, "renamed, logged and taken"},
};

FileEvidence Evidence(State state, const Row& row) {
  // The sync program taking the file leaves what a missing name leaves.
  return {state, row.temp_present, row.name == Name::kPresent, row.log_row};
}

std::string Describe(const Row& row) {
  const char* names[] = {"name absent", "name present", "name taken by the sync program"};
  return std::string(row.temp_present ? "temp present, " : "temp absent, ") +
         names[static_cast<int>(row.name)] + (row.log_row ? ", log row" : ", no log row") + ": " +
         row.why;
}

TEST(WasPublished, ARecordedFileIsDecidedByTheDurableEvidence) {
  for (const Row& row : kRecordedOnly) {
    SCOPED_TRACE(Describe(row));
    EXPECT_EQ(WasPublished(Evidence(State::kRecorded, row)), row.published);
  }
}

// A settlement the journal records (a recovery's, or the run's own after a
// failed rename) holds whatever the outbox shows later.
TEST(WasPublished, WhatTheJournalSettledHoldsWhateverTheOutboxShows) {
  for (const Row& row : kRecordedOnly) {
    SCOPED_TRACE(Describe(row));
    EXPECT_TRUE(WasPublished(Evidence(State::kPublished, row)));
    EXPECT_FALSE(WasPublished(Evidence(State::kDiscarded, row)));
  }
}

}  // namespace
}  // namespace vorta
