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

using Log = LogEvidence;

struct Row {
  bool temp_present;
  Name name;
  Log log;
  bool published;
  const char* why;
};

// A file the journal recorded before its rename, and nothing more.
constexpr Row kRecordedOnly[] = {
    {true, Name::kAbsent, Log::kNone, false, "the rename never happened"},
    {true, Name::kAbsent, Log::kOfThisFile, true, "a log row is written only after the rename"},
    {true, Name::kPresent, Log::kNone, true, "a rename by link and unlink cut short"},
    {true, Name::kPresent, Log::kOfThisFile, true,
     "link made, unlink failed, logged by a recovery"},
    {true, Name::kTakenBySync, Log::kNone, false, "the temporary file proves no rename"},
    {true, Name::kTakenBySync, Log::kOfThisFile, true, "the log row proves the rename"},
    {false, Name::kAbsent, Log::kNone, true, "renamed, then taken before the log row"},
    {false, Name::kAbsent, Log::kOfThisFile, true, "renamed and logged"},
    {false, Name::kPresent, Log::kNone, true, "renamed, crash before the log row"},
    {false, Name::kPresent, Log::kOfThisFile, true, "renamed and logged, not yet taken"},
    {false, Name::kTakenBySync, Log::kNone, true, "renamed, taken, crash before the log row"},
    {false, Name::kTakenBySync, Log::kOfThisFile, true, "renamed, logged and taken"},
    // Rows that may be another file's prove nothing either way.
    {true, Name::kAbsent, Log::kCut, false,
     "the row of the file before, whose Desc was cut inside the stamp to the same text"},
    {true, Name::kTakenBySync, Log::kCut, false, "a cut Desc, and the temporary file"},
    {false, Name::kAbsent, Log::kCut, true, "a cut Desc, renamed and taken"},
    {true, Name::kAbsent, Log::kBeforeClaim, false,
     "a row older than the claim: a file of the same name an hour before, the hour repeated"},
    {true, Name::kTakenBySync, Log::kBeforeClaim, false,
     "a name published before, its file taken by the sync program"},
    {false, Name::kAbsent, Log::kBeforeClaim, true,
     "an older row of the name, and the file renamed and taken"},
};

FileEvidence Evidence(State state, const Row& row) {
  // The sync program taking the file leaves what a missing name leaves.
  return {state, row.temp_present, row.name == Name::kPresent, row.log};
}

std::string Describe(const Row& row) {
  const char* names[] = {"name absent", "name present", "name taken by the sync program"};
  const char* logs[] = {"no log row", "a log row before the claim", "a cut log row", "its log row"};
  return std::string(row.temp_present ? "temp present, " : "temp absent, ") +
         names[static_cast<int>(row.name)] + ", " + logs[static_cast<int>(row.log)] + ": " +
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
