// File locks on Windows: LockFileEx on a handle kept open. The lock belongs
// to the handle, so a second TryLockFile of the same file in this process is
// refused like another process's, and the system releases it when the handle
// closes, the process's end included.
#include <windows.h>

#include "base/error.h"
#include "platform/file_lock.h"
#include "platform/wide_text.h"

namespace vorta {
namespace {

class WindowsFileLock : public FileLock {
 public:
  explicit WindowsFileLock(HANDLE handle) : handle_(handle) {}
  ~WindowsFileLock() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<FileLock> TryLockFile(const std::string& path) {
  // Shared for every access, so a status run can read the folder and a later
  // run can open the file to try the lock.
  const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw Error(path + ": " + SystemMessage(GetLastError()));
  OVERLAPPED at{};  // the first byte of the file, which need not exist
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return std::make_unique<WindowsFileLock>(handle);
  }
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return nullptr;
  throw Error(path + ": lock: " + SystemMessage(error));
}

bool FileLockHeld(const std::string& path) {
  const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    throw Error(path + ": " + SystemMessage(error));
  }
  OVERLAPPED at{};
  const bool taken = LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
  const DWORD error = GetLastError();
  CloseHandle(handle);  // gives back the shared lock when it was taken
  if (taken) return false;
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return true;
  throw Error(path + ": lock: " + SystemMessage(error));
}

}  // namespace vorta
