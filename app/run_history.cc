#include "app/run_history.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "base/date_time_format.h"
#include "base/error.h"
#include "base/utf8.h"

namespace vorta {
namespace {

// A history is kept near kMaxRunHistoryBytes; far more is not one.
constexpr uint64_t kMaxRunHistoryReadBytes = 16 << 20;

// The fields of every line; the failed companies follow, one field each.
constexpr size_t kFields = 7;
constexpr size_t kMaxErrorChars = 300;
constexpr size_t kMaxCompanyChars = 300;

// The kinds whose file counts a line holds, in their fields' order (the
// fourth on). The line is a stored format that earlier histories are read
// in: a new kind is a new field that older lines lack, decided here.
constexpr ExportKind kCountFields[] = {ExportKind::kSales, ExportKind::kProducts,
                                       ExportKind::kStock};
static_assert(std::size(kCountFields) == kExportKindCount, "every kind has its count field");
constexpr size_t kFirstCountField = 3;

std::string PreviousPath(const std::string& path) { return path + ".1"; }

// One line: tab-separated fields; the error text escaped so that it holds no
// tab, line break or other control character.
std::string FormatRecord(const RunRecord& record) {
  std::string line = record.start;
  for (int64_t number : {record.duration_ms, int64_t{record.exit_status}}) {
    line += '\t' + std::to_string(number);
  }
  for (ExportKind kind : kCountFields) line += '\t' + std::to_string(record.files[kind]);
  line += '\t' + DisplayText(record.error, kMaxErrorChars);
  for (const std::string& company : record.failed_companies) {
    line += '\t' + DisplayText(company, kMaxCompanyChars);
  }
  return line + '\n';
}

template <typename Number>
bool ParseField(std::string_view text, Number* number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool ParseRecord(std::string_view line, RunRecord* record) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() < kFields) return false;
  record->start = fields[0];
  record->error = fields[6];
  record->failed_companies.assign(fields.begin() + kFields, fields.end());
  if (record->start.size() != 19 && record->start.size() != 25) return false;
  if (!ParseField(fields[1], &record->duration_ms) ||
      !ParseField(fields[2], &record->exit_status)) {
    return false;
  }
  for (size_t i = 0; i < std::size(kCountFields); ++i) {
    if (!ParseField(fields[kFirstCountField + i], &record->files[kCountFields[i]])) return false;
  }
  return true;
}

void ReadRecords(FileSystem& fs, const std::string& path, std::vector<RunRecord>* records) {
  if (!fs.Exists(path)) return;
  const std::string text = fs.ReadFile(path, kMaxRunHistoryReadBytes);
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line torn by a crash
    RunRecord record;
    if (ParseRecord(std::string_view(text).substr(start, end - start), &record)) {
      records->push_back(std::move(record));
    }
    start = end + 1;
  }
}

}  // namespace

std::string HistoryTime(DateTime value, std::optional<int> utc_offset_minutes) {
  const DateTimeParts parts = SplitDateTime(value);
  char text[48];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.year,
                             parts.month, parts.day, parts.hour, parts.minute, parts.second);
  if (utc_offset_minutes) {
    const int magnitude = std::abs(*utc_offset_minutes);
    length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "%c%02d:%02d",
                            *utc_offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return text;
}

void AppendRunRecord(FileSystem& fs, const std::string& path, const RunRecord& record) {
  const std::string line = FormatRecord(record);
  try {
    if (!fs.Exists(path)) {
      auto file = fs.CreateNewFile(path);
      if (file == nullptr) throw Error(path + ": created by another process meanwhile");
      file->Append(line);
      file->Close();
      return;
    }
    const std::string text = fs.ReadFile(path, kMaxRunHistoryReadBytes);
    const size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    if (whole + line.size() > kMaxRunHistoryBytes) {
      // The full file becomes the previous one; a crash in between loses at
      // most the older half, never the file being written.
      fs.Remove(PreviousPath(path));
      if (!fs.RenameNoReplace(path, PreviousPath(path))) {
        throw Error(PreviousPath(path) + ": exists after its removal");
      }
      return AppendRunRecord(fs, path, record);
    }
    auto file = fs.OpenForAppend(path, whole);
    file->Append(line);
    file->Close();
  } catch (const Error& e) {
    throw Error("run history " + std::string(e.what()));
  }
}

std::vector<RunRecord> ReadRunHistory(FileSystem& fs, const std::string& path) {
  std::vector<RunRecord> records;
  try {
    ReadRecords(fs, PreviousPath(path), &records);
    ReadRecords(fs, path, &records);
  } catch (const Error& e) {
    throw Error("run history " + std::string(e.what()));
  }
  return records;
}

std::vector<RunRecord> ReadRootRunHistory(FileSystem& fs, const RootFiles& root) {
  const bool earlier = !root.legacy_history.empty() && !fs.Exists(root.history) &&
                       !fs.Exists(PreviousPath(root.history));
  return ReadRunHistory(fs, earlier ? root.legacy_history : root.history);
}

void CarryOverRunHistory(FileSystem& fs, const RootFiles& root) {
  if (root.legacy_history.empty() || fs.Exists(root.history)) return;
  try {
    // The previous file first: the current one's name tells that both came.
    for (const auto& [from, to] :
         {std::pair{PreviousPath(root.legacy_history), PreviousPath(root.history)},
          std::pair{root.legacy_history, root.history}}) {
      if (!fs.Exists(from) || fs.Exists(to)) continue;
      const std::string text = fs.ReadFile(from, kMaxRunHistoryReadBytes);
      const std::string aside = to + ".new";
      fs.Remove(aside);
      auto file = fs.CreateNewFile(aside);
      if (file == nullptr) throw Error(aside + ": created by another process meanwhile");
      file->Append(text);
      file->Sync();
      file->Close();
      if (!fs.RenameNoReplace(aside, to))
        throw Error(to + ": created by another process meanwhile");
    }
  } catch (const Error& e) {
    throw Error("run history " + std::string(e.what()));
  }
}

}  // namespace vorta
