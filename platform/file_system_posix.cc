// The file system on POSIX: write(2) in large chunks, fdatasync, and
// renameat2(RENAME_NOREPLACE) with link + unlink where the file system lacks it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/error.h"
#include "platform/file_system.h"

namespace vorta {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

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

class PosixWritableFile : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    buffer_.reserve(kBufferSize);
  }
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void Append(std::string_view data) override {
    if (buffer_.size() + data.size() <= kBufferSize) {
      buffer_.append(data);
      return;
    }
    Flush();
    // A chunk as large as the buffer goes straight to the file: no copy.
    if (data.size() >= kBufferSize) {
      WriteAll(data);
    } else {
      buffer_.append(data);
    }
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
  void Flush() {
    WriteAll(buffer_);
    buffer_.clear();
  }

  void WriteAll(std::string_view data) {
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
  std::string buffer_;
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

class PosixFileSystem : public FileSystem {
 public:
  void CheckFolder(const std::string& folder) override {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) throw SystemError("", folder, errno);
    if (!S_ISDIR(info.st_mode)) throw SystemError("", folder, ENOTDIR);
  }

  std::unique_ptr<WritableFile> CreateTempFile(const std::string& folder,
                                               std::string* path) override {
    for (int attempt = 0;; ++attempt) {
      *path = folder;
      if (path->empty() || path->back() != '/') *path += '/';
      *path += TempName();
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
    return ".vorta-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_) + "-" +
           std::to_string(now.tv_nsec) + ".tmp";
  }

  unsigned long counter_ = 0;
};

}  // namespace

std::unique_ptr<FileSystem> CreateFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace vorta
