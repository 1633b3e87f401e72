// Replacing a file on POSIX: write, fsync, rename(2) over the target (atomic
// within a file system), then fsync the folder so the rename is durable.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/error.h"
#include "platform/replace_file.h"

namespace vorta {
namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& temp, int error) {
  ::unlink(temp.c_str());
  throw Error(path + ": " + std::strerror(error));
}

void WriteAll(int fd, std::string_view content, const std::string& path, const std::string& temp) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      Fail(path, temp, error);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void ReplaceFileContents(const std::string& path, std::string_view content) {
  const std::string temp = path + ".tmp";
  // Readable by all, whatever the umask (a service's UMask=0027 would make it
  // 0640): monitoring agents read it as their own accounts.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw Error(path + ": " + std::strerror(errno));
  if (::fchmod(fd, 0644) != 0) {
    const int error = errno;
    ::close(fd);
    Fail(path, temp, error);
  }
  WriteAll(fd, content, path, temp);
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    Fail(path, temp, error);
  }
  if (::close(fd) != 0) Fail(path, temp, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) Fail(path, temp, errno);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // best effort: the file is in place either way
    ::close(dir);
  }
}

}  // namespace vorta
