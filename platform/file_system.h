// The file writes the exporter needs of its platform: a temporary file in a
// folder, appends, a data sync, a rename that never replaces, a remove and a
// folder sync. One interface, so tests can stand a failing disk in its place.
// Every failure throws Error naming the path and the system's reason.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorta {

// A file open for writing. Appends are buffered; Sync makes them durable.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual void Append(std::string_view data) = 0;
  // Writes out the buffer and waits until the file's data is on the disk.
  virtual void Sync() = 0;
  // Writes out the buffer and closes the file. The destructor closes without
  // writing out (for an abandoned file).
  virtual void Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Throws Error "<folder>: <reason>" unless `folder` exists and is a folder.
  virtual void CheckFolder(const std::string& folder) = 0;
  // Creates a new file with a fresh name ending in ".tmp" in `folder`;
  // sets `*path` to its path. Throws Error "<folder>: <reason>".
  virtual std::unique_ptr<WritableFile> CreateTempFile(const std::string& folder,
                                                       std::string* path) = 0;
  // Renames `from` to `to` unless `to` exists. Returns false, changing
  // nothing, when `to` exists.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Removes a file; a missing file is no failure.
  virtual void Remove(const std::string& path) = 0;
  // Makes the folder's entries (names created, renamed, removed) durable.
  virtual void SyncFolder(const std::string& folder) = 0;
};

// The platform's file system.
std::unique_ptr<FileSystem> CreateFileSystem();

}  // namespace vorta
