// The file system on POSIX: write(2) in large chunks, fdatasync, and
// renameat2(RENAME_NOREPLACE) with link + unlink where the file system lacks it;
// sync_file_range to start the write-back of a file early on Linux.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"
#include "platform/replace_file.h"

namespace vorta {
namespace {

constexpr size_t kReadBufferSize = 64 * 1024;

Error SystemError(std::string_view what, const std::string& path, int error) {
  std::string message(what);
  if (!message.empty()) message += ' ';
  return Error(message + path + ": " + std::strerror(error));
}

int SyncFd(int fd) {
#if defined(__APPLE__)
  return fsync(fd);
#else
  return fdatasync(fd);
#endif
}

class PosixWritableFile : public BufferedWritableFile {
 public:
  PosixWritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void StartWriteBack() override {
    BufferedWritableFile::StartWriteBack();
#if defined(__linux__)
    // A hint only: a failure to write the data shows again in Sync.
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

  void Sync() override {
    Flush();
    if (SyncFd(fd_) != 0) throw SystemError("sync", path_, errno);
  }

  void Close() override {
    Flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw SystemError("close", path_, errno);
  }

 private:
  void WriteAll(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t written = ::write(fd_, data.data(), data.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throw SystemError("write", path_, errno);
      }
      data.remove_prefix(static_cast<size_t>(written));
    }
  }

  int fd_;
  std::string path_;
};

// Creates `to` as a second name of `from`, then drops `from`; link(2) never
// replaces an existing name.
bool LinkThenUnlink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw SystemError("rename " + from + " to", to, errno);
  }
  if (::unlink(from.c_str()) != 0) throw SystemError("remove", from, errno);
  return true;
}

// Opens the regular file `path` for reading. O_NONBLOCK: opening a FIFO
// never waits for a writer; it is then refused, as any file but a regular one.
int OpenRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw SystemError("read", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    ::close(fd);
    if (S_ISDIR(info.st_mode)) throw SystemError("read", path, EISDIR);
    if (error != 0 && info.st_mode == 0) throw SystemError("read", path, error);
    throw Error("read " + path + ": " + std::string(kNotARegularFile));
  }
  return fd;
}

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(std::string temp_tag) : temp_tag_(std::move(temp_tag)) {}

  void CheckFolder(const std::string& folder) override {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) throw SystemError("", folder, errno);
    if (!S_ISDIR(info.st_mode)) throw SystemError("", folder, ENOTDIR);
  }

  void CreateFolders(const std::string& folder) override {
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
      const std::string part = folder.substr(0, end);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
        throw SystemError("create folder", part, errno);
      }
      if (end == std::string::npos) break;
    }
    CheckFolder(folder);
  }

  std::vector<std::string> ListFolder(const std::string& folder) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) throw SystemError("list", folder, errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) throw SystemError("list", folder, error);
    return names;
  }

  std::vector<FileEntry> ListFiles(const std::string& folder) override {
    std::vector<FileEntry> files;
    for (std::string& name : ListFolder(folder)) {
      struct stat info;
      if (::stat(JoinPath(folder, name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      const int64_t modified_ms =
          int64_t{info.st_mtim.tv_sec} * 1000 + int64_t{info.st_mtim.tv_nsec} / 1000000;
      files.push_back(FileEntry{std::move(name), modified_ms});
    }
    return files;
  }

  std::string CanonicalPath(const std::string& path) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) throw SystemError("", path, errno);
    std::string canonical = resolved;
    ::free(resolved);
    return canonical;
  }

  void CheckFileName(std::string_view name) override {
    if (name.empty() || name == "." || name == "..") throw Error("not a file name");
    if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
      throw Error("a file name cannot hold \"/\" or a NUL byte");
    }
    if (name.size() > NAME_MAX) {
      throw Error("a file name of " + std::to_string(name.size()) + " bytes is longer than the " +
                  std::to_string(NAME_MAX) + " this system allows");
    }
  }

  bool Exists(const std::string& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT) return false;
    throw SystemError("", path, errno);
  }

  std::string ReadFile(const std::string& path, uint64_t max_bytes) override {
    const int fd = OpenRegularFile(path);
    std::string content;
    char buffer[kReadBufferSize];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        const int error = got < 0 ? errno : 0;
        ::close(fd);
        if (error != 0) throw SystemError("read", path, error);
        return content;
      }
      content.append(buffer, static_cast<size_t>(got));
      if (content.size() > max_bytes) {
        ::close(fd);
        throw Error("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
      }
    }
  }

  std::string ReadFilePart(const std::string& path, uint64_t offset, size_t max_bytes) override {
    const int fd = OpenRegularFile(path);
    std::string content(max_bytes, '\0');
    size_t have = 0;
    while (have < max_bytes) {
      const ssize_t got =
          ::pread(fd, content.data() + have, max_bytes - have, static_cast<off_t>(offset + have));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error = errno;
        ::close(fd);
        throw SystemError("read", path, error);
      }
      if (got == 0) break;
      have += static_cast<size_t>(got);
    }
    ::close(fd);
    content.resize(have);
    return content;
  }

  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return std::make_unique<PosixWritableFile>(fd, path);
    if (errno == EEXIST) return nullptr;
    throw SystemError("create", path, errno);
  }

  std::unique_ptr<WritableFile> OpenForAppend(const std::string& path, uint64_t keep) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw SystemError("open", path, errno);
    if (::ftruncate(fd, static_cast<off_t>(keep)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
      const int error = errno;
      ::close(fd);
      throw SystemError("open", path, error);
    }
    return std::make_unique<PosixWritableFile>(fd, path);
  }

  std::unique_ptr<WritableFile> CreateTempFile(const std::string& folder,
                                               std::string* path) override {
    for (int attempt = 0;; ++attempt) {
      *path = JoinPath(folder, TempName());
      const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) return std::make_unique<PosixWritableFile>(fd, *path);
      if (errno != EEXIST || attempt == 100) throw SystemError("", folder, errno);
    }
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno == EEXIST) return false;
    // Some file systems (and old kernels) lack the flag; link(2) does the same.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      throw SystemError("rename " + from + " to", to, errno);
    }
#endif
    return LinkThenUnlink(from, to);
  }

  LinkResult LinkNoReplace(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) == 0) return LinkResult::kLinked;
    switch (errno) {
      case EEXIST:
        return LinkResult::kExists;
      // Another volume; a file system without hard links (FAT says EPERM);
      // a file with as many links as it can have.
      case EXDEV:
      case EPERM:
      case ENOTSUP:
      case EMLINK:
        return LinkResult::kUnsupported;
      default:
        throw SystemError("link " + from + " to", to, errno);
    }
  }

  void ReplaceFile(const std::string& path, std::string_view content) override {
    ReplaceFileContents(path, content);
  }

  void Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw SystemError("remove", path, errno);
  }

  void SyncFolder(const std::string& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw SystemError("sync folder", folder, errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) throw SystemError("sync folder", folder, error);
  }

 private:
  // Hidden, never ending in ".xml", unique within the process and unlikely to
  // meet another process's name (O_EXCL settles any meeting).
  std::string TempName() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::string(kTempPrefix) + (temp_tag_.empty() ? "" : temp_tag_ + "-") +
           std::to_string(::getpid()) + "-" + std::to_string(++counter_) + "-" +
           std::to_string(now.tv_nsec) + std::string(kTempSuffix);
  }

  std::string temp_tag_;
  unsigned long counter_ = 0;
};

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path.append(name);
}

std::string FileNamePrefixProblem(std::string_view prefix) {
  if (prefix.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos) return "";
  return "a file name cannot hold a path separator";
}

std::unique_ptr<FileSystem> CreateFileSystem(std::string temp_tag) {
  return std::make_unique<PosixFileSystem>(std::move(temp_tag));
}

}  // namespace vorta
