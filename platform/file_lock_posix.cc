// File locks on POSIX: flock(2) on a descriptor kept open. The lock belongs to
// the open file description, so a second TryLockFile of the same file in this
// process is refused like another process's.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "base/error.h"
#include "platform/file_lock.h"

namespace vorta {
namespace {

class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FileLock> TryLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw Error(path + ": " + std::strerror(errno));
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return std::make_unique<PosixFileLock>(fd);
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return nullptr;
  throw Error(path + ": lock: " + std::strerror(error));
}

bool FileLockHeld(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw Error(path + ": " + std::strerror(errno));
  }
  int result = 0;
  do {
    result = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);  // gives back the shared lock when it was taken
  if (result == 0) return false;
  if (error == EWOULDBLOCK) return true;
  throw Error(path + ": lock: " + std::strerror(error));
}

}  // namespace vorta
