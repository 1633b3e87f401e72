// An outbox file: its name, store code + the infix of its kind + its stamp
// + ".xml", and its line in the activity log, " -- Archivo <name>Creado.".
// Both are made, read back and recognised here and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.h"
#include "data/export_kinds.h"
#include "data/queue.h"

namespace vorta {

// What ends every outbox file's name.
inline constexpr std::string_view kOutboxFileSuffix = ".xml";
// A file's stamp is a claim stamp's digits (kStampPattern): the local time to
// the millisecond.
inline constexpr size_t kFileStampSize = kClaimStampSize;

// The name of a file of `kind` that `store_code` starts, stamped `stamp`
// (kFileStampSize digits).
std::string OutboxFileName(std::string_view store_code, ExportKind kind, std::string_view stamp);
// The longest name `store_code` starts: what a store code is checked with.
std::string LongestOutboxFileName(std::string_view store_code);
// Throws Error naming setting 169 when `store_code` cannot start a file name
// on any file system (it holds "/", "\" or a NUL byte, so the file would
// leave the outbox; on Windows also a character or device name Windows
// refuses: see FileNamePrefixProblem). The batch writer's CheckNamesFit adds
// what its file system and the log take.
void CheckStoreCode(std::string_view store_code);

// What a file name is made of.
struct OutboxFileParts {
  std::string_view store_code;
  ExportKind kind;
  std::string_view stamp;  // kFileStampSize digits
};
// The parts of `name`; none for a name no store code and kind make.
std::optional<OutboxFileParts> ParseOutboxFileName(std::string_view name);
// Whether `name` is the name of a file of `kind` that `store_code` starts.
bool IsOutboxFileOf(std::string_view name, std::string_view store_code, ExportKind kind);
// The local time that the stamp `name` ends with spells: the stamp before
// kOutboxFileSuffix, whatever comes before it; none for a name of another
// form or a stamp that spells no time.
std::optional<DateTime> StampOfFileName(std::string_view name);

// A file's log line: kFileCreatedHead, the name, kFileCreatedTail, after the
// log's time prefix. What the batch writer logs for a file it publishes and a
// re-send for the file it puts back.
inline constexpr std::string_view kFileCreatedHead = " -- Archivo ";
inline constexpr std::string_view kFileCreatedTail = "Creado.";
std::string FileCreatedText(std::string_view name);
// What a log line holds where it names the file `name`, or any file of
// `kind` that `store_code` starts: the text a search of the log looks for.
std::string FileCreatedHeadOf(std::string_view name);
std::string FileCreatedHeadOf(std::string_view store_code, ExportKind kind);
// The file name a whole file line `line` holds (one that ends as
// FileCreatedText does); none for any other line, a cut one included.
std::optional<std::string_view> FileNameOfLogLine(std::string_view line);
// The name of a file of `kind` that `store_code` starts which the log line
// `line` holds whole (its tail may be cut); none when it holds none.
std::optional<std::string_view> FileOfLogLine(std::string_view line, std::string_view store_code,
                                              ExportKind kind);
// Whether the log line `line` holds the whole name `name` of its file. A line
// is stored cut to 255 characters; cut inside the name, it is the same for
// files a few seconds apart and names none of them.
bool LogLineNamesFile(std::string_view line, std::string_view name);

}  // namespace vorta
