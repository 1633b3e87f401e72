// The file system on Windows: UTF-16 paths, WriteFile in large chunks,
// FlushFileBuffers, and MoveFileExW without MOVEFILE_REPLACE_EXISTING (so an
// existing name is never replaced) with MOVEFILE_WRITE_THROUGH (so the rename
// is on the disk when the call returns).
#include <windows.h>

#include <string>

#include "base/error.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

namespace vorta {
namespace {

constexpr size_t kBufferSize = 64 * 1024;
// Another program (a sync program, a virus scanner) may hold a new file open
// for a moment; a rename or removal is tried again for about a second.
constexpr int kSharingRetries = 10;
constexpr DWORD kSharingRetryMilliseconds = 100;

Error SystemError(std::string_view what, const std::string& path, DWORD error) {
  std::string message(what);
  if (!message.empty()) message += ' ';
  return Error(message + path + ": " + SystemMessage(error));
}

bool IsSharingError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Runs `call` until it succeeds or fails for another reason than a file held
// open elsewhere, at most kSharingRetries more times. Returns 0 or the error.
template <typename Call>
DWORD RetryWhileShared(Call call) {
  for (int attempt = 0;; ++attempt) {
    if (call()) return 0;
    const DWORD error = GetLastError();
    if (!IsSharingError(error) || attempt == kSharingRetries) return error;
    Sleep(kSharingRetryMilliseconds);
  }
}

class WindowsWritableFile : public WritableFile {
 public:
  WindowsWritableFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {
    buffer_.reserve(kBufferSize);
  }
  ~WindowsWritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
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
    if (!FlushFileBuffers(handle_)) throw SystemError("sync", path_, GetLastError());
  }

  void Close() override {
    Flush();
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) throw SystemError("close", path_, GetLastError());
  }

 private:
  void Flush() {
    WriteAll(buffer_);
    buffer_.clear();
  }

  void WriteAll(std::string_view data) {
    while (!data.empty()) {
      const auto chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle_, data.data(), chunk, &written, nullptr)) {
        throw SystemError("write", path_, GetLastError());
      }
      data.remove_prefix(written);
    }
  }

  HANDLE handle_;
  std::string path_;
  std::string buffer_;
};

bool EndsInSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with the superscript digits ¹²³),
// CONIN$ and CONOUT$, in any case and with trailing blanks: Windows opens the
// device for such a name, whatever extension follows.
bool IsDeviceName(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string upper;
  for (const char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  if (upper.size() < 4 || (!upper.starts_with("COM") && !upper.starts_with("LPT"))) return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

class WindowsFileSystem : public FileSystem {
 public:
  void CheckFolder(const std::string& folder) override {
    const DWORD attributes = GetFileAttributesW(Widen(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw SystemError("", folder, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      throw SystemError("", folder, ERROR_DIRECTORY);
    }
  }

  std::unique_ptr<WritableFile> CreateTempFile(const std::string& folder,
                                               std::string* path) override {
    for (int attempt = 0;; ++attempt) {
      *path = JoinPath(folder, TempName());
      // Others may read the file while it is written, never write or delete it.
      const HANDLE handle = CreateFileW(Widen(*path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        return std::make_unique<WindowsWritableFile>(handle, *path);
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS || attempt == 100) throw SystemError("", folder, error);
    }
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    const std::wstring wide_from = Widen(from);
    const std::wstring wide_to = Widen(to);
    const DWORD error = RetryWhileShared([&] {
      return MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (error == 0) return true;
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    throw SystemError("rename " + from + " to", to, error);
  }

  void Remove(const std::string& path) override {
    const std::wstring wide = Widen(path);
    const DWORD error = RetryWhileShared([&] { return DeleteFileW(wide.c_str()) != 0; });
    if (error != 0 && error != ERROR_FILE_NOT_FOUND) throw SystemError("remove", path, error);
  }

  // Windows has no call that flushes a folder's entries alone: NTFS journals
  // them, and every rename was written through.
  void SyncFolder(const std::string& folder) override { CheckFolder(folder); }

 private:
  static std::string JoinPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && !EndsInSeparator(path)) path += '\\';
    return path.append(name);
  }

  // Never ending in ".xml", unique within the process and unlikely to meet
  // another process's name (CREATE_NEW settles any meeting).
  std::string TempName() {
    return ".vorta-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter_) +
           "-" + std::to_string(GetTickCount64()) + ".tmp";
  }

  unsigned long counter_ = 0;
};

}  // namespace

std::string FileNamePrefixProblem(std::string_view prefix) {
  if (prefix.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return "a file name cannot hold a path separator";
  }
  for (const char c : prefix) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view(":*?\"<>|").find(c) != std::string_view::npos) {
      return "Windows refuses the character : * ? \" < > | or a control character in a file name";
    }
  }
  if (IsDeviceName(prefix.substr(0, prefix.find('.')))) {
    return "Windows reserves the name for a device";
  }
  return "";
}

std::unique_ptr<FileSystem> CreateFileSystem() { return std::make_unique<WindowsFileSystem>(); }

}  // namespace vorta
