// The file operations the exporter needs of its platform: temporary and new
// files, appends, a data sync, a rename and a hard link that never replace, a
// remove and a folder sync for the outbox and the send archive; folders, listings, whole-file reads
// and replacements and canonical paths for the state folder; the outbox's files with their times
// for status. One interface, so tests can stand a failing disk in its place. Every failure throws
// Error naming the path and the system's reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorta {

// A file open for writing. Appends are buffered; Sync makes them durable.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual void Append(std::string_view data) = 0;
  // Writes out the buffer and has the system start writing the file's data
  // to the disk without waiting for it, so that a later Sync waits less (on
  // Linux, sync_file_range). Does nothing where the platform has no such call.
  // Makes nothing durable: only Sync does.
  virtual void StartWriteBack() {}
  // Writes out the buffer and waits until the file's data is on the disk.
  virtual void Sync() = 0;
  // Writes out the buffer and closes the file. The destructor closes without
  // writing out (for an abandoned file).
  virtual void Close() = 0;
};

// A WritableFile that gathers appends in a 64 KiB buffer and writes them out
// in large chunks through WriteAll; a chunk as large as the buffer goes
// straight to the file, with no copy. The platforms' files derive from it.
class BufferedWritableFile : public WritableFile {
 public:
  void Append(std::string_view data) final;
  // Writes out the buffer and gives its memory back: a file whose writing
  // is done waits for its sync without it (a group of files waits together).
  void StartWriteBack() override;

 protected:
  BufferedWritableFile();
  // Writes out what the buffer holds (before a sync or a close).
  void Flush();
  // Writes all of `data` to the file; throws Error naming the file.
  virtual void WriteAll(std::string_view data) = 0;

 private:
  std::string buffer_;
};

// Temporary files are named kTempPrefix + something unique + kTempSuffix:
// hidden, and never ending in ".xml", so readers of the outbox skip them.
inline constexpr std::string_view kTempPrefix = ".vorta-";
inline constexpr std::string_view kTempSuffix = ".tmp";

// What LinkNoReplace did.
enum class LinkResult {
  kLinked,
  kExists,       // `to` exists; nothing changed
  kUnsupported,  // the two names are on different volumes, or the volume has no hard links
};

// A file of a folder listing and when it was last written.
struct FileEntry {
  std::string name;
  int64_t modified_unix_ms = 0;  // milliseconds since 1970-01-01 00:00:00 UTC
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Throws Error "<folder>: <reason>" unless `folder` exists and is a folder.
  virtual void CheckFolder(const std::string& folder) = 0;
  // Creates `folder` and any missing parent; an existing folder is no failure.
  virtual void CreateFolders(const std::string& folder) = 0;
  // The names of the entries of `folder`, in no particular order.
  virtual std::vector<std::string> ListFolder(const std::string& folder) = 0;
  // The regular files of `folder` (links followed), in no particular order;
  // an entry that goes while it is listed is left out. Throws Error
  // "list <folder>: <reason>".
  virtual std::vector<FileEntry> ListFiles(const std::string& folder) = 0;
  // The absolute path of the existing `path` with links, "." and ".."
  // resolved: two spellings of one file give the same text.
  virtual std::string CanonicalPath(const std::string& path) = 0;
  // Throws Error "<reason>" unless `name` can name a file in a folder of this
  // platform (its characters and its length).
  virtual void CheckFileName(std::string_view name) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // The content of the regular file `path`. Throws Error "read <path>:
  // <reason>" when it is anything else (a FIFO, a device, a folder: opening
  // never waits for a writer), or larger than `max_bytes`.
  virtual std::string ReadFile(const std::string& path, uint64_t max_bytes) = 0;
  // Up to `max_bytes` of the regular file `path` from byte `offset` on: fewer
  // at its end, none past it. Throws Error as ReadFile does.
  virtual std::string ReadFilePart(const std::string& path, uint64_t offset, size_t max_bytes) = 0;

  // Creates a new file with a fresh name in `folder` (kTempPrefix, the file
  // system's temporary-file tag and "-" when it has one, something unique,
  // kTempSuffix); sets `*path` to its path. Throws Error
  // "<folder>: <reason>".
  virtual std::unique_ptr<WritableFile> CreateTempFile(const std::string& folder,
                                                       std::string* path) = 0;
  // Creates the file `path`; returns null, changing nothing, when it exists.
  virtual std::unique_ptr<WritableFile> CreateNewFile(const std::string& path) = 0;
  // Opens the existing file `path` for appending after its first `keep`
  // bytes; anything beyond them is cut off first.
  virtual std::unique_ptr<WritableFile> OpenForAppend(const std::string& path, uint64_t keep) = 0;
  // Renames `from` to `to` unless `to` exists. Returns false, changing
  // nothing, when `to` exists.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Gives the file `from` the second name `to` (a hard link) unless `to`
  // exists. Throws Error "link <from> to <to>: <reason>" on any other failure.
  virtual LinkResult LinkNoReplace(const std::string& from, const std::string& to) = 0;
  // Replaces the file `path` (created when missing) by `content` in one step,
  // durably: a reader finds the old file or the new one (ReplaceFileContents,
  // platform/replace_file.h, its mode 0644 on POSIX included).
  virtual void ReplaceFile(const std::string& path, std::string_view content) = 0;
  // Removes a file; a missing file is no failure.
  virtual void Remove(const std::string& path) = 0;
  // Makes the folder's entries (names created, renamed, removed) durable.
  virtual void SyncFolder(const std::string& folder) = 0;
};

// A FileSystem that passes every call on to `target`: the base of a file
// system that watches or changes a few calls and forwards the rest.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(std::unique_ptr<FileSystem> target) : target_(std::move(target)) {}

  void CheckFolder(const std::string& folder) override { target_->CheckFolder(folder); }
  void CreateFolders(const std::string& folder) override { target_->CreateFolders(folder); }
  std::vector<std::string> ListFolder(const std::string& folder) override {
    return target_->ListFolder(folder);
  }
  std::vector<FileEntry> ListFiles(const std::string& folder) override {
    return target_->ListFiles(folder);
  }
  std::string CanonicalPath(const std::string& path) override {
    return target_->CanonicalPath(path);
  }
  void CheckFileName(std::string_view name) override { target_->CheckFileName(name); }
  bool Exists(const std::string& path) override { return target_->Exists(path); }
  std::string ReadFile(const std::string& path, uint64_t max_bytes) override {
    return target_->ReadFile(path, max_bytes);
  }
  std::string ReadFilePart(const std::string& path, uint64_t offset, size_t max_bytes) override {
    return target_->ReadFilePart(path, offset, max_bytes);
  }
  std::unique_ptr<WritableFile> CreateTempFile(const std::string& folder,
                                               std::string* path) override {
    return target_->CreateTempFile(folder, path);
  }
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path) override {
    return target_->CreateNewFile(path);
  }
  std::unique_ptr<WritableFile> OpenForAppend(const std::string& path, uint64_t keep) override {
    return target_->OpenForAppend(path, keep);
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return target_->RenameNoReplace(from, to);
  }
  LinkResult LinkNoReplace(const std::string& from, const std::string& to) override {
    return target_->LinkNoReplace(from, to);
  }
  void ReplaceFile(const std::string& path, std::string_view content) override {
    target_->ReplaceFile(path, content);
  }
  void Remove(const std::string& path) override { target_->Remove(path); }
  void SyncFolder(const std::string& folder) override { target_->SyncFolder(folder); }

 private:
  std::unique_ptr<FileSystem> target_;
};

// Removes `path`, on the way out of a failure: a failure to remove it is
// dropped, as the failure that brought the caller here is the one to report.
void RemoveQuietly(FileSystem& fs, const std::string& path);

// `name` in `folder`: the platform's separator between them unless `folder`
// ends in one ("/" on POSIX; "\\" or "/" on Windows).
std::string JoinPath(std::string_view folder, std::string_view name);

// Why a file name cannot start with `prefix` on this platform; "" when it can.
// Everywhere a path separator ("/" or "\\") or a NUL byte; on Windows also a
// character Windows refuses in names (: * ? " < > | and control characters)
// or a device name (CON, NUL, COM1...) before the first ".".
std::string FileNamePrefixProblem(std::string_view prefix);

// The platform's file system. `temp_tag` (letters and digits) starts the
// unique part of its temporary files' names, so that a run can tell its own
// from another's.
std::unique_ptr<FileSystem> CreateFileSystem(std::string temp_tag = "");

// The text ReadFile reports for a path that is not a regular file.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

}  // namespace vorta
