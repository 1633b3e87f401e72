/*
 * Makes outbox file names and the log lines that hold them, and takes both apart again, by string
 * work alone: nothing here opens a file or the log. A name is read from its back, since stamp and
 * suffix have a fixed length while the store code's varies. FileOfLogLine cuts a candidate out of
 * a log line and lets the same parser decide whether it is a name. The string views handed back
 * point into the caller's text, which must outlive them.
 */
#include "data/outbox_file.h"

#include <algorithm>

#include "base/error.h"
#include "platform/file_system.h"

namespace vorta {
namespace {

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The stamp and the suffix that end every name.
constexpr size_t kStampAndSuffixSize = kFileStampSize + kOutboxFileSuffix.size();

}  // namespace

std::string OutboxFileName(std::string_view store_code, ExportKind kind, std::string_view stamp) {
  std::string name(store_code);
  return name.append(KindInfo(kind).file_infix).append(stamp).append(kOutboxFileSuffix);
}

std::string LongestOutboxFileName(std::string_view store_code) {
  ExportKind longest = kExportKinds[0].kind;
  for (const ExportKindInfo& info : kExportKinds) {
    // Strictly longer, so the first of several equal infixes stays. Of the present rows
    // "_QOLT_Existencias_" wins with 18 characters, against 13 and 16.
    if (info.file_infix.size() > KindInfo(longest).file_infix.size()) longest = info.kind;
  }
  return OutboxFileName(store_code, longest, std::string(kFileStampSize, '0'));
}

void CheckStoreCode(std::string_view store_code) {
  const std::string problem = FileNamePrefixProblem(store_code);
  if (problem.empty()) return;
  throw Error("store code (setting 169) \"" + std::string(store_code) + "\": " + problem);
}

std::optional<OutboxFileParts> ParseOutboxFileName(std::string_view name) {
  // The size test comes first: a name under 21 characters (17 of stamp, 4 of suffix) would make
  // the subtraction below wrap around.
  if (name.size() < kStampAndSuffixSize || !name.ends_with(kOutboxFileSuffix)) return std::nullopt;
  const std::string_view stamp = name.substr(name.size() - kStampAndSuffixSize, kFileStampSize);
  if (!AllDigits(stamp)) return std::nullopt;
  const std::string_view prefix = name.substr(0, name.size() - kStampAndSuffixSize);
  // No infix ends another, so at most one kind's ends the prefix.
  for (const ExportKindInfo& info : kExportKinds) {
    if (prefix.ends_with(info.file_infix)) {
      // What is left before the infix is the store code, which may be empty here.
      return OutboxFileParts{prefix.substr(0, prefix.size() - info.file_infix.size()), info.kind,
                             stamp};
    }
  }
  return std::nullopt;
}

bool IsOutboxFileOf(std::string_view name, std::string_view store_code, ExportKind kind) {
  const std::optional<OutboxFileParts> parts = ParseOutboxFileName(name);
  return parts && parts->kind == kind && parts->store_code == store_code;
}

std::optional<DateTime> StampOfFileName(std::string_view name) {
  if (name.size() < kStampAndSuffixSize || !name.ends_with(kOutboxFileSuffix)) return std::nullopt;
  const std::optional<ClaimStamp> stamp =
      ParseClaimStamp(name.substr(name.size() - kStampAndSuffixSize, kFileStampSize));
  // Two levels of none become one: text that is not 17 digits, and 17 digits that spell no time.
  return stamp ? stamp->time : std::nullopt;
}

std::string FileCreatedText(std::string_view name) {
  return FileCreatedHeadOf(name).append(kFileCreatedTail);
}

std::string FileCreatedHeadOf(std::string_view name) {
  return std::string(kFileCreatedHead).append(name);
}

std::string FileCreatedHeadOf(std::string_view store_code, ExportKind kind) {
  return FileCreatedHeadOf(store_code).append(KindInfo(kind).file_infix);
}

std::optional<std::string_view> FileNameOfLogLine(std::string_view line) {
  const size_t head = line.find(kFileCreatedHead);
  if (head == std::string_view::npos || !line.ends_with(kFileCreatedTail)) return std::nullopt;
  const size_t start = head + kFileCreatedHead.size();
  // The length cannot fall below zero: the head ends with a blank and the tail holds none, so the
  // two never overlap.
  return line.substr(start, line.size() - kFileCreatedTail.size() - start);
}

std::optional<std::string_view> FileOfLogLine(std::string_view line, std::string_view store_code,
                                              ExportKind kind) {
  const std::string head = FileCreatedHeadOf(store_code, kind);
  const size_t at = line.find(head);
  if (at == std::string_view::npos) return std::nullopt;
  // Takes as many characters as a whole name of this kind needs. On a line cut inside the name
  // substr gives fewer, and the check below turns them down.
  const std::string_view name = line.substr(
      at + kFileCreatedHead.size(), head.size() - kFileCreatedHead.size() + kStampAndSuffixSize);
  if (!IsOutboxFileOf(name, store_code, kind)) return std::nullopt;
  return name;
}

bool LogLineNamesFile(std::string_view line, std::string_view name) {
  // The tail is left out of the search, so a line cut just after the name still counts.
  return line.find(FileCreatedHeadOf(name)) != std::string_view::npos;
}

}  // namespace vorta
