#include "data/claim_journal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "base/date_time.h"
#include "base/error.h"
#include "data/state_folder.h"
#include "platform/crash_point.h"
#include "platform/file_lock.h"

namespace vorta {
namespace {

constexpr std::string_view kVersion = "1";
// What a journal of the stock export is named after, as a claim's journal is
// after its queue table.
constexpr std::string_view kStockTable = "Tbl_App_Existencias";

std::string_view TableOf(const std::optional<ExportKind>& claim) {
  return claim ? QueueTable(*claim) : kStockTable;
}
constexpr std::string_view kSuffix = ".journal";
// A journal's header written aside, renamed to the journal's name once durable.
constexpr std::string_view kAsideSuffix = ".journal.new";
// An aside whose header does not read has no run lock to ask: its writer was
// ended between creating it and writing its one record, or is between them
// now, which takes it far less than this.
constexpr int64_t kTornAsideAgeMs = 10 * 60 * 1000;
// Far beyond the largest claim: what a journal larger than this holds is not one.
constexpr uint64_t kMaxJournalBytes = 1ull << 30;

// CRC-32 (IEEE 802.3, as zlib computes it).
uint32_t Crc32(std::string_view data) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  uint32_t crc = 0xFFFFFFFF;
  for (char c : data) crc = kTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFF;
}

// ---- Writing ---------------------------------------------------------------

// A record under construction: fields separated by blanks, texts escaped so
// that a field never holds a blank, a line break or a "%" of its own.
class RecordText {
 public:
  explicit RecordText(char type) : text_(1, type) {}

  RecordText& Text(std::string_view value) {
    text_ += " =";
    for (char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte == 0x7F || c == '%') {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
        text_ += escaped;
      } else {
        text_ += c;
      }
    }
    return *this;
  }
  RecordText& MaybeText(const std::optional<std::string>& value) {
    return value ? Text(*value) : Null();
  }
  RecordText& Integer(int64_t value) {
    text_ += ' ';
    text_ += std::to_string(value);
    return *this;
  }
  RecordText& MaybeInteger(const std::optional<int64_t>& value) {
    return value ? Integer(*value) : Null();
  }
  // Triples of Id, Accion and count: `rows` holds pairs of a QueueRowKey and its count.
  template <typename Pairs>
  RecordText& Rows(const Pairs& rows) {
    for (const auto& [key, count] : rows) MaybeInteger(key.id).MaybeText(key.accion).Integer(count);
    return *this;
  }
  // The finished line: the fields, the CRC-32 of them, a line break.
  std::string Line() const {
    char crc[16];
    std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(Crc32(text_)));
    return text_ + crc;
  }

 private:
  RecordText& Null() {
    text_ += " ~";
    return *this;
  }
  std::string text_;
};

// ---- Reading ---------------------------------------------------------------

// The fields of one record line; false from any reader means "not a record".
class RecordFields {
 public:
  // Splits a line (without its line break) whose CRC matches; nullopt otherwise.
  static std::optional<RecordFields> Parse(std::string_view line) {
    const size_t blank = line.rfind(' ');
    if (blank == std::string_view::npos || line.size() - blank != 9) return std::nullopt;
    uint32_t crc = 0;
    const std::string_view hex = line.substr(blank + 1);
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), crc, 16);
    if (error != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
    if (Crc32(line.substr(0, blank)) != crc) return std::nullopt;
    RecordFields fields;
    std::string_view rest = line.substr(0, blank);
    while (!rest.empty()) {
      const size_t next = rest.find(' ');
      fields.fields_.push_back(rest.substr(0, next));
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    return fields;
  }

  char type() const { return fields_[0].size() == 1 ? fields_[0][0] : '?'; }
  bool AtEnd() const { return next_ == fields_.size(); }

  bool Text(std::string* out) {
    std::optional<std::string> value;
    if (!Text(&value) || !value) return false;
    *out = std::move(*value);
    return true;
  }
  bool Text(std::optional<std::string>* out) {
    if (AtEnd()) return false;
    const std::string_view field = fields_[next_++];
    if (field == "~") {
      out->reset();
      return true;
    }
    if (field.empty() || field[0] != '=') return false;
    std::string text;
    for (size_t i = 1; i < field.size(); ++i) {
      if (field[i] != '%') {
        text += field[i];
        continue;
      }
      unsigned byte = 0;
      if (i + 2 >= field.size()) return false;
      const auto [end, error] =
          std::from_chars(field.data() + i + 1, field.data() + i + 3, byte, 16);
      if (error != std::errc() || end != field.data() + i + 3) return false;
      text += static_cast<char>(byte);
      i += 2;
    }
    *out = std::move(text);
    return true;
  }
  bool Integer(int64_t* out) {
    std::optional<int64_t> value;
    if (!Integer(&value) || !value) return false;
    *out = *value;
    return true;
  }
  bool Integer(std::optional<int64_t>* out) {
    if (AtEnd()) return false;
    const std::string_view field = fields_[next_++];
    if (field == "~") {
      out->reset();
      return true;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) return false;
    *out = value;
    return true;
  }
  // Triples of Id, Accion and count: `triples` of them, or (-1) up to the
  // end of the record.
  bool Rows(RowCounts* rows, int64_t triples = -1) {
    return EachRow([&](QueueRowKey key, int64_t count) { (*rows)[std::move(key)] += count; },
                   triples);
  }
  // The triples up to the end of the record checked and counted (`*rows` the
  // sum of their counts), not kept.
  bool CountRows(int64_t* rows) {
    *rows = 0;
    return EachRow([&](const QueueRowKey&, int64_t count) { *rows += count; }, -1);
  }

 private:
  RecordFields() = default;
  // Calls `each` with every triple: `triples` of them, or (-1) up to the end.
  template <typename Each>
  bool EachRow(Each each, int64_t triples) {
    for (; triples != 0 && !AtEnd(); --triples) {
      QueueRowKey key;
      int64_t count = 0;
      if (!Integer(&key.id) || !Text(&key.accion) || !Integer(&count) || count <= 0) return false;
      each(std::move(key), count);
    }
    return triples <= 0;
  }

  std::vector<std::string_view> fields_;
  size_t next_ = 1;
};

// The lines of a file from byte `begin` to byte `end`, read a part at a
// time, so that only the longest line is ever held whole.
class LineReader {
 public:
  LineReader(FileSystem& fs, const std::string& path, uint64_t begin, uint64_t end)
      : fs_(fs), path_(path), at_(begin), end_(end) {}

  // The next line, without its line break (`*ended` tells whether it has
  // one: only the last may not), and where it starts; false after the last.
  // The line stays valid until the next call.
  bool Next(std::string_view* line, uint64_t* offset, bool* ended) {
    for (;;) {
      const size_t found = buffer_.find('\n', searched_);
      if (found != std::string::npos || at_end_) {
        if (found == std::string::npos && pos_ == buffer_.size()) return false;
        const size_t stop = found == std::string::npos ? buffer_.size() : found;
        *line = std::string_view(buffer_).substr(pos_, stop - pos_);
        *offset = at_ + pos_;
        *ended = found != std::string::npos;
        pos_ = searched_ = *ended ? stop + 1 : stop;
        return true;
      }
      // The part held starts at the line being read.
      buffer_.erase(0, pos_);
      at_ += pos_;
      pos_ = 0;
      searched_ = buffer_.size();
      const uint64_t from = at_ + buffer_.size();
      if (from > kMaxJournalBytes) {
        throw Error("read " + path_ + ": larger than " + std::to_string(kMaxJournalBytes) +
                    " bytes");
      }
      const std::string part =
          from >= end_
              ? std::string()
              : fs_.ReadFilePart(path_, from,
                                 static_cast<size_t>(std::min<uint64_t>(kPartBytes, end_ - from)));
      at_end_ = part.empty();
      buffer_ += part;
    }
  }

  // The bytes read: where the file ended, once Next returned false.
  uint64_t size() const { return at_ + buffer_.size(); }

 private:
  static constexpr size_t kPartBytes = 64 * 1024;
  FileSystem& fs_;
  const std::string& path_;
  uint64_t at_;  // the offset of buffer_[0] in the file
  uint64_t end_;
  std::string buffer_;
  size_t pos_ = 0;       // the start of the next line in buffer_
  size_t searched_ = 0;  // buffer_ holds no line break from pos_ up to here
  bool at_end_ = false;
};

bool ParseHeader(RecordFields& f, ClaimHeader* header) {
  std::string version, table;
  if (!f.Text(&version) || version != kVersion || !f.Text(&table)) return false;
  header->claim = KindOfTable(table);
  if (!header->claim && table != kStockTable) return false;
  if (!f.Text(&header->stamp) || !f.Text(&header->database) || !f.Text(&header->store_code) ||
      !f.Text(&header->outbox) || !f.Text(&header->run_lock)) {
    return false;
  }
  // The log mark is optional (absent when the log was not read): a header
  // may end before it.
  return f.AtEnd() || (f.Integer(&header->log_mark) && f.AtEnd());
}

JournalFile* FindFile(JournalContents* contents, int64_t number) {
  for (JournalFile& file : contents->files) {
    if (file.number == number) return &file;
  }
  return nullptr;
}

// The fields of a file record before its rows (F, and each file of a G).
bool ParseFile(RecordFields& f, JournalFile* file) {
  int64_t number = 0;
  if (!f.Integer(&number) || number < 0 || number > 1'000'000'000 || !f.Text(&file->temp_path) ||
      !f.Text(&file->name) || !f.Text(&file->log_line)) {
    return false;
  }
  file->number = static_cast<int>(number);
  return true;
}

// A later record of a number replaces the earlier one (a name taken before
// the rename, recorded again with the next).
void AddFile(JournalContents* contents, JournalFile file) {
  if (JournalFile* known = FindFile(contents, file.number)) {
    *known = std::move(file);
  } else {
    contents->files.push_back(std::move(file));
  }
}

// A journal being read: what its records said so far, and the pieces of
// claimed rows that no last piece has completed yet.
struct Reading {
  JournalContents* contents;
  std::optional<ClaimedRecords> pieces;
};

// Applies one record, the bytes from `begin` to `end` of the journal, to
// `reading`; false when it is not a valid record here.
bool Apply(RecordFields& f, bool first, uint64_t begin, uint64_t end, Reading* reading) {
  JournalContents* contents = reading->contents;
  if (first != (f.type() == 'C')) return false;
  int64_t number = 0;
  switch (f.type()) {
    case 'C':
      return ParseHeader(f, &contents->header);
    case 'P':    // a piece of the claimed rows
    case 'R': {  // the last piece (an earlier version's only one): the set is complete
      int64_t rows = 0;
      if (!f.CountRows(&rows)) return false;
      if (!reading->pieces) reading->pieces = ClaimedRecords{contents->path, begin, end, 0};
      reading->pieces->end = end;
      reading->pieces->rows += rows;
      if (f.type() == 'R') {
        contents->claimed = std::move(reading->pieces);
        reading->pieces.reset();
      }
      return true;
    }
    case 'F': {
      JournalFile file;
      if (!ParseFile(f, &file) || !f.Rows(&file.rows)) return false;
      AddFile(contents, std::move(file));
      return true;
    }
    case 'G': {
      // A group: each file with the number of its row triples, then them.
      if (f.AtEnd()) return false;
      while (!f.AtEnd()) {
        JournalFile file;
        int64_t triples = 0;
        if (!ParseFile(f, &file) || !f.Integer(&triples) || triples < 0 ||
            !f.Rows(&file.rows, triples)) {
          return false;
        }
        AddFile(contents, std::move(file));
      }
      return true;
    }
    case 'L': {
      // One number per file of a group (one file in the journals of earlier versions).
      if (f.AtEnd()) return false;
      while (!f.AtEnd()) {
        JournalFile* file = f.Integer(&number) ? FindFile(contents, number) : nullptr;
        if (file == nullptr) return false;
        file->logged = true;
      }
      return true;
    }
    case 'S': {
      if (!f.Integer(&number)) return false;
      JournalFile* file = FindFile(contents, number);
      if (file == nullptr) return false;
      std::string state;
      if (!f.Text(&state) || !f.AtEnd()) return false;
      if (state == "P") {
        file->state = JournalFile::State::kPublished;
      } else if (state == "X") {
        file->state = JournalFile::State::kDiscarded;
      } else {
        return false;
      }
      return true;
    }
    case 'E': {
      std::string line;
      if (!f.Text(&line) || !f.AtEnd()) return false;
      contents->recovery_line = std::move(line);
      return true;
    }
    default:
      return false;
  }
}

bool IsJournalName(std::string_view name) {
  return name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// The name of the journal of `header` in its claims folder.
std::string JournalName(const ClaimHeader& header) {
  return std::string(TableOf(header.claim)) + "-" + header.stamp + std::string(kSuffix);
}

}  // namespace

JournalContents ReadJournal(FileSystem& fs, const std::string& path) {
  JournalContents contents;
  contents.path = path;
  Reading reading{&contents, std::nullopt};
  LineReader lines(fs, path, 0, kMaxJournalBytes + 1);
  int record = 0;
  int damaged = 0;  // the first record that is not whole; only the last may be
  std::string_view line;
  uint64_t start = 0;
  bool ended = false;
  while (lines.Next(&line, &start, &ended)) {
    ++record;
    std::optional<RecordFields> fields;
    if (ended) fields = RecordFields::Parse(line);
    const uint64_t end = start + line.size() + 1;
    if (fields && damaged == 0 && Apply(*fields, record == 1, start, end, &reading)) {
      contents.whole_size = end;
    } else if (damaged == 0) {
      damaged = record;
    } else {
      throw Error("claim journal " + path + ": record " + std::to_string(damaged) +
                  " is damaged; nothing was deleted or requeued on its account");
    }
  }
  contents.torn = contents.whole_size < lines.size();
  if (contents.whole_size == 0) {
    throw Error("claim journal " + path +
                ": record 1 is damaged; nothing was deleted or requeued on its account");
  }
  return contents;
}

void ReadClaimedRows(FileSystem& fs, const ClaimedRecords& claimed,
                     const std::function<void(const RowCounts&)>& each) {
  const auto changed = [&] {
    return Error("claim journal " + claimed.path +
                 ": its claimed rows no longer read as they did; nothing was deleted or requeued "
                 "on its account");
  };
  LineReader lines(fs, claimed.path, claimed.begin, claimed.end);
  std::string_view line;
  uint64_t start = 0;
  bool ended = false;
  int64_t total = 0;
  while (lines.Next(&line, &start, &ended)) {
    std::optional<RecordFields> fields;
    if (ended) fields = RecordFields::Parse(line);
    RowCounts piece;
    if (!fields || (fields->type() != 'P' && fields->type() != 'R') || !fields->Rows(&piece)) {
      throw changed();
    }
    for (const auto& [key, count] : piece) total += count;
    each(piece);
  }
  if (total != claimed.rows) throw changed();
}

RowCounts ReadClaimedRows(FileSystem& fs, const ClaimedRecords& claimed) {
  RowCounts rows;
  ReadClaimedRows(fs, claimed, [&](const RowCounts& piece) {
    for (const auto& [key, count] : piece) rows[key] += count;
  });
  return rows;
}

std::optional<JournalContents> ReadJournalIfPresent(FileSystem& fs, const std::string& path) {
  try {
    return ReadJournal(fs, path);
  } catch (const Error&) {
    if (!fs.Exists(path)) return std::nullopt;
    throw;
  }
}

namespace {

constexpr std::string_view kEndedSuffix = ".ended";

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of("/\\")); }

// The journals of the database file `database` (as JournalDatabasePath
// gives it) in its claims folder and in the one earlier versions filed it
// under, in name order. The earlier folder may hold other files' journals
// too (it was named after the path's last bytes only): their headers tell.
std::vector<JournalContents> ReadJournalsOf(FileSystem& fs, const ClaimsFolders& folders,
                                            const std::string& database) {
  std::vector<std::pair<std::string, std::string>> names;  // name, folder
  for (const std::string& folder : {folders.own, folders.legacy}) {
    if (folder.empty() || !fs.Exists(folder)) continue;
    for (const std::string& name : fs.ListFolder(folder)) {
      if (IsJournalName(name)) names.emplace_back(name, folder);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<JournalContents> journals;
  for (const auto& [name, folder] : names) {
    std::optional<JournalContents> contents = ReadJournalIfPresent(fs, JoinPath(folder, name));
    if (contents && contents->header.database == database) journals.push_back(std::move(*contents));
  }
  return journals;
}

// The files in every claims folder of the state folder whose name ends with
// `suffix`, in path order.
std::vector<std::string> ListClaimsFiles(FileSystem& fs, const std::string& state_dir,
                                         std::string_view suffix) {
  const std::string claims = JoinPath(state_dir, "claims");
  std::vector<std::string> paths;
  if (!fs.Exists(claims)) return paths;
  for (const std::string& folder : fs.ListFolder(claims)) {
    const std::string path = JoinPath(claims, folder);
    for (const std::string& name : fs.ListFolder(path)) {
      if (name.size() > suffix.size() && name.ends_with(suffix)) {
        paths.push_back(JoinPath(path, name));
      }
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The ended journals kept in the state folder (ClaimJournal::Remove).
std::vector<std::string> ListEndedJournals(FileSystem& fs, const std::string& state_dir) {
  return ListClaimsFiles(fs, state_dir, kEndedSuffix);
}

}  // namespace

std::string JournalDatabasePath(FileSystem& fs, const std::string& database_file) {
  return fs.Exists(database_file) ? fs.CanonicalPath(database_file) : database_file;
}

std::vector<JournalContents> ReadDatabaseJournals(FileSystem& fs, const std::string& state_dir,
                                                  const std::string& database_file) {
  const std::string database = JournalDatabasePath(fs, database_file);
  return ReadJournalsOf(fs, ClaimsFoldersOf(state_dir, database), database);
}

std::vector<std::string> ListAllJournals(FileSystem& fs, const std::string& state_dir) {
  return ListClaimsFiles(fs, state_dir, kSuffix);
}

std::set<std::string> FileNamesOfEveryJournal(FileSystem& fs, const std::string& state_dir) {
  std::set<std::string> names;
  std::vector<std::string> paths;
  try {
    paths = ListAllJournals(fs, state_dir);
    const std::vector<std::string> ended = ListEndedJournals(fs, state_dir);
    paths.insert(paths.end(), ended.begin(), ended.end());
  } catch (const Error&) {
    return names;  // a folder that cannot be listed: the check stops on what it found
  }
  for (const std::string& path : paths) {
    try {
      for (const JournalFile& file : ReadJournal(fs, path).files) names.insert(file.name);
    } catch (const Error&) {
      // Removed meanwhile (its claim ended), or damaged: its own recovery reports it.
    }
  }
  return names;
}

namespace {

// Far beyond a mark's one record.
constexpr uint64_t kMaxMarkBytes = 4096;

// The stamp a copy of a mark holds, in milliseconds; none when it is
// missing, torn or damaged.
std::optional<int64_t> ReadMarkCopy(FileSystem& fs, const std::string& path) {
  if (!fs.Exists(path)) return std::nullopt;
  const std::string text = fs.ReadFile(path, kMaxMarkBytes);
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::optional<RecordFields> fields =
      RecordFields::Parse(std::string_view(text).substr(0, text.size() - 1));
  int64_t stamp = 0;
  if (!fields || fields->type() != 'M' || !fields->Integer(&stamp) || !fields->AtEnd()) {
    return std::nullopt;
  }
  return stamp;
}

}  // namespace

std::optional<DateTime> ReadStampMarks(FileSystem& fs, const std::string& state_dir) {
  std::optional<int64_t> latest;
  if (!fs.Exists(state_dir)) return std::nullopt;
  for (const std::string& name : fs.ListFolder(state_dir)) {
    if (!IsStampMarkName(name)) continue;
    const std::optional<int64_t> stamp = ReadMarkCopy(fs, JoinPath(state_dir, name));
    if (stamp && (!latest || *stamp > *latest)) latest = stamp;
  }
  if (!latest) return std::nullopt;
  return FromMilliseconds(*latest);
}

namespace {

bool HasMark(FileSystem& fs, const std::array<std::string, 2>& paths) {
  return ReadMarkCopy(fs, paths[0]).has_value() || ReadMarkCopy(fs, paths[1]).has_value();
}

// Raises the mark whose copies are `paths`, in the state folder `state_dir`.
void RaiseMark(FileSystem& fs, const std::string& state_dir,
               const std::array<std::string, 2>& paths, DateTime stamp) {
  const std::optional<int64_t> copies[] = {ReadMarkCopy(fs, paths[0]), ReadMarkCopy(fs, paths[1])};
  const int64_t wanted = ToMilliseconds(stamp);
  if ((copies[0] && *copies[0] >= wanted) || (copies[1] && *copies[1] >= wanted)) return;
  // The lower copy goes (a missing or damaged one first): the other stays whole.
  const size_t target = !copies[0] || (copies[1] && *copies[0] < *copies[1]) ? 0 : 1;
  const std::string& path = paths[target];
  const bool created = !fs.Exists(path);
  std::unique_ptr<WritableFile> file = created ? fs.CreateNewFile(path) : fs.OpenForAppend(path, 0);
  if (file == nullptr) throw Error(path + ": created by another process meanwhile");
  file->Append(RecordText('M').Integer(wanted).Line());
  file->Sync();
  file->Close();
  if (created) fs.SyncFolder(state_dir);
}

}  // namespace

void RaiseStampMark(FileSystem& fs, const std::string& state_dir, const std::string& run_lock,
                    DateTime stamp) {
  RaiseMark(fs, state_dir, StampMarkPaths(state_dir, run_lock), stamp);
}

bool DatabaseJournals::HasStampMark() { return HasMark(fs_, mark_paths_); }

void DatabaseJournals::RaiseStampMark(DateTime stamp) {
  RaiseMark(fs_, state_dir_, mark_paths_, stamp);
}

DatabaseJournals::DatabaseJournals(FileSystem& fs, std::string state_dir, std::string run_lock,
                                   std::string outbox)
    : fs_(fs),
      state_dir_(std::move(state_dir)),
      run_lock_(std::move(run_lock)),
      outbox_(std::move(outbox)),
      mark_paths_(StampMarkPaths(state_dir_, run_lock_)) {}

bool DatabaseJournals::RunOf(const JournalContents& journal) const {
  const std::string& lock = journal.header.run_lock;
  // The earlier name may be another root's as well (its last bytes agree):
  // that root's journals name its own outbox.
  return lock == run_lock_ || (!held_legacy_lock_.empty() && lock == held_legacy_lock_ &&
                               journal.header.outbox == outbox_);
}

void DatabaseJournals::SetDatabase(const std::string& database_file) {
  database_ = JournalDatabasePath(fs_, database_file);
  folders_ = ClaimsFoldersOf(state_dir_, database_);
}

std::unique_ptr<ClaimJournal> DatabaseJournals::Create(std::optional<ExportKind> claim,
                                                       std::string_view stamp,
                                                       std::string_view store_code,
                                                       std::optional<int64_t> log_mark) {
  ClaimHeader header{database_, claim,   std::string(stamp), std::string(store_code), outbox_,
                     run_lock_, log_mark};
  return ClaimJournal::Create(fs_, folders_, header);
}

void DatabaseJournals::RemoveEndedAsides() {
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // An earlier version set its headers aside in the database's earlier folder.
  for (const std::string& folder : {folders_.own, folders_.legacy}) {
    if (!folder.empty() && fs_.Exists(folder)) RemoveEndedAsidesIn(folder, now_ms);
  }
}

void DatabaseJournals::RemoveEndedAsidesIn(const std::string& folder, int64_t now_ms) {
  for (const FileEntry& entry : fs_.ListFiles(folder)) {
    if (!entry.name.ends_with(kAsideSuffix)) continue;
    const std::string path = JoinPath(folder, entry.name);
    std::optional<ClaimHeader> header;
    try {
      header = ReadJournal(fs_, path).header;
    } catch (const Error&) {
      if (!fs_.Exists(path)) continue;  // renamed or removed by its writer meanwhile
    }
    std::unique_ptr<FileLock> writer_ended;  // held while the file goes
    if (!header) {
      if (now_ms - entry.modified_unix_ms < kTornAsideAgeMs) continue;
    } else if (header->run_lock != run_lock_) {
      try {
        writer_ended = TryLockFile(header->run_lock);
      } catch (const Error&) {
        continue;  // its lock cannot be asked: kept
      }
      if (writer_ended == nullptr) continue;  // its run goes on
    }
    fs_.Remove(path);
  }
}

std::vector<JournalContents> DatabaseJournals::Read(std::optional<ExportKind> claim) {
  std::vector<JournalContents> journals = ReadJournalsOf(fs_, folders_, database_);
  std::erase_if(journals,
                [&](const JournalContents& journal) { return journal.header.claim != claim; });
  return journals;
}

ClaimJournal::ClaimJournal(FileSystem& fs, std::string path, std::unique_ptr<WritableFile> file,
                           int next_file, uint64_t size, bool claim)
    : fs_(fs),
      path_(std::move(path)),
      file_(std::move(file)),
      next_file_(next_file),
      size_(size),
      synced_size_(size),
      claim_(claim) {}

ClaimsFolders ClaimsFoldersOf(const std::string& state_dir, const std::string& database) {
  return {ClaimsFolder(state_dir, database), LegacyClaimsFolder(state_dir, database)};
}

std::unique_ptr<ClaimJournal> ClaimJournal::Create(FileSystem& fs, const std::string& state_dir,
                                                   const ClaimHeader& header) {
  return Create(fs, ClaimsFoldersOf(state_dir, header.database), header);
}

std::unique_ptr<ClaimJournal> ClaimJournal::Create(FileSystem& fs, const ClaimsFolders& folders,
                                                   const ClaimHeader& header) {
  fs.CreateFolders(folders.own);
  const std::string name = JournalName(header);
  const std::string path = JoinPath(folders.own, name);
  // A journal of that kind and stamp that an earlier version filed under
  // the database's earlier folder takes the stamp as surely.
  if (!folders.legacy.empty() && fs.Exists(JoinPath(folders.legacy, name))) return nullptr;
  const std::string aside =
      path.substr(0, path.size() - kSuffix.size()) + std::string(kAsideSuffix);
  std::unique_ptr<WritableFile> file = fs.CreateNewFile(aside);
  if (file == nullptr) return nullptr;
  RecordText text('C');
  text.Text(kVersion)
      .Text(TableOf(header.claim))
      .Text(header.stamp)
      .Text(header.database)
      .Text(header.store_code)
      .Text(header.outbox)
      .Text(header.run_lock);
  if (header.log_mark) text.Integer(*header.log_mark);
  const std::string record = text.Line();
  bool renamed = false;
  try {
    file->Append(record);
    file->Sync();
    file->Close();
    CrashPoint("journal_header_synced");
    renamed = fs.RenameNoReplace(aside, path);
  } catch (const Error&) {
    // A full disk: the file set aside goes, so that nothing is left of the claim.
    file.reset();
    RemoveQuietly(fs, aside);
    throw;
  }
  if (!renamed) {
    fs.Remove(aside);
    return nullptr;
  }
  // The journal's name must survive a power cut as surely as its record.
  fs.SyncFolder(folders.own);
  return std::unique_ptr<ClaimJournal>(new ClaimJournal(
      fs, path, fs.OpenForAppend(path, record.size()), 0, record.size(), header.claim.has_value()));
}

std::unique_ptr<ClaimJournal> ClaimJournal::Continue(FileSystem& fs,
                                                     const JournalContents& contents) {
  int next_file = 0;
  for (const JournalFile& file : contents.files) next_file = std::max(next_file, file.number + 1);
  auto journal = std::unique_ptr<ClaimJournal>(
      new ClaimJournal(fs, contents.path, fs.OpenForAppend(contents.path, contents.whole_size),
                       next_file, contents.whole_size, contents.header.claim.has_value()));
  journal->has_files_ = !contents.files.empty();
  return journal;
}

ClaimJournal::~ClaimJournal() {
  if (file_ == nullptr || broken_) return;
  try {
    file_->Close();
  } catch (const Error&) {
    // Only hints can be lost: recovery checks what they would have said.
  }
}

void ClaimJournal::Append(const std::string& record, bool sync) {
  if (broken_) {
    throw Error("claim journal " + path_ + ": an earlier record could not be written");
  }
  failure_undone_ = false;
  try {
    file_->Append(record);
    size_ += record.size();
    if (sync) {
      file_->Sync();
      synced_size_ = size_;
    }
  } catch (const Error&) {
    CutBack();
    throw;
  }
}

void ClaimJournal::CutBack() {
  // The buffer is dropped, not written out: only unsynced hints go with it.
  file_.reset();
  try {
    file_ = fs_.OpenForAppend(path_, synced_size_);
    file_->Sync();
    size_ = synced_size_;
    failure_undone_ = true;
  } catch (const Error&) {
    file_.reset();
    broken_ = true;
  }
}

void ClaimJournal::AddClaimed(const RowCounts& rows) {
  for (const auto& row : rows) {
    claimed_piece_.push_back(row);
    if (claimed_piece_.size() < kClaimedPieceRows) continue;
    const std::string record = RecordText('P').Rows(claimed_piece_).Line();
    claimed_piece_.clear();
    Append(record, false);
    CrashPoint("rows_piece_written");
  }
}

void ClaimJournal::EndClaimed() {
  const std::string record = RecordText('R').Rows(claimed_piece_).Line();
  claimed_piece_.clear();
  Append(record, true);
}

void ClaimJournal::RecordClaimed(const RowCounts& rows) {
  Append(RecordText('R').Rows(rows).Line(), true);
}

void ClaimJournal::RecordClaimed(const ClaimedRecords& rows) {
  ReadClaimedRows(fs_, rows, [&](const RowCounts& piece) { AddClaimed(piece); });
  EndClaimed();
}

void ClaimJournal::RecordFile(const JournalFile& file) {
  Append(RecordText('F')
             .Integer(file.number)
             .Text(file.temp_path)
             .Text(file.name)
             .Text(file.log_line)
             .Rows(file.rows)
             .Line(),
         true);
  next_file_ = std::max(next_file_, file.number + 1);
  has_files_ = true;
}

void ClaimJournal::RecordGroup(const std::vector<JournalFile>& files) {
  RecordText text('G');
  for (const JournalFile& file : files) {
    text.Integer(file.number)
        .Text(file.temp_path)
        .Text(file.name)
        .Text(file.log_line)
        .Integer(static_cast<int64_t>(file.rows.size()))
        .Rows(file.rows);
  }
  Append(text.Line(), true);
  for (const JournalFile& file : files) next_file_ = std::max(next_file_, file.number + 1);
  has_files_ = has_files_ || !files.empty();
}

void ClaimJournal::RecordLogged(int number) { RecordLogged(std::vector<int>{number}); }

void ClaimJournal::RecordLogged(const std::vector<int>& numbers) {
  RecordText text('L');
  for (int number : numbers) text.Integer(number);
  Append(text.Line(), false);
}

void ClaimJournal::RecordState(int number, JournalFile::State state) {
  Append(RecordText('S')
             .Integer(number)
             .Text(state == JournalFile::State::kPublished ? "P" : "X")
             .Line(),
         true);
}

void ClaimJournal::RecordRecoveryLine(std::string_view line) {
  Append(RecordText('E').Text(line).Line(), true);
}

void ClaimJournal::Remove() {
  if (broken_) {
    throw Error("claim journal " + path_ + ": an earlier record could not be written");
  }
  file_->Close();
  file_.reset();
  // A claim's files stay known to the damage check of other claims
  // (docs/recovery.md): its journal is kept under an ended name, until
  // PruneEndedJournals finds no claim that may need it.
  bool kept = false;
  for (int n = 0; claim_ && has_files_ && !kept && n < 1000; ++n) {
    kept = fs_.RenameNoReplace(path_, path_ + "." + std::to_string(n) + std::string(kEndedSuffix));
  }
  if (!kept) fs_.Remove(path_);
  fs_.SyncFolder(FolderOf(path_));
}

void PruneEndedJournals(FileSystem& fs, const std::string& state_dir) {
  std::set<std::pair<std::optional<ExportKind>, std::string>> needed;  // kind, store code
  for (const std::string& path : ListAllJournals(fs, state_dir)) {
    if (path.substr(path.find_last_of("/\\") + 1).starts_with(kStockTable)) continue;
    try {
      const ClaimHeader header = ReadJournal(fs, path).header;
      needed.emplace(header.claim, header.store_code);
    } catch (const Error&) {
      return;  // removed meanwhile, or damaged: every ended journal stays
    }
  }
  for (const std::string& ended : ListEndedJournals(fs, state_dir)) {
    bool keep = false;
    if (!needed.empty()) {
      try {
        const ClaimHeader header = ReadJournal(fs, ended).header;
        keep = needed.contains({header.claim, header.store_code});
      } catch (const Error&) {
        // Unreadable, it tells no file apart.
      }
    }
    if (!keep) fs.Remove(ended);
  }
}

}  // namespace vorta
