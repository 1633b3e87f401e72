// The file system on Windows: UTF-16 paths, WriteFile in large chunks,
// FlushFileBuffers, and MoveFileExW without MOVEFILE_REPLACE_EXISTING (so an
// existing name is never replaced) with MOVEFILE_WRITE_THROUGH (so the rename
// is on the disk when the call returns).
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"
#include "platform/replace_file.h"
#include "platform/wide_text.h"

namespace vorta {
namespace {

constexpr size_t kReadBufferSize = 64 * 1024;
// Another program (a sync program, a virus scanner) may hold a new file open
// for a moment; a rename or removal is tried again for about a second.
constexpr int kSharingRetries = 10;
constexpr DWORD kSharingRetryMilliseconds = 100;

Error SystemError(std::string_view what, const std::string& path, DWORD error) {
  std::string message(what);
  if (!message.empty()) message += ' ';
  return Error(message + path + ": " + SystemMessage(error));
}

// A file time (100 ns steps since 1601-01-01 UTC) as milliseconds since 1970.
int64_t UnixMilliseconds(const FILETIME& time) {
  constexpr int64_t kSteps1601To1970 = 116444736000000000;
  const int64_t steps =
      static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (steps - kSteps1601To1970) / 10000;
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

class WindowsWritableFile : public BufferedWritableFile {
 public:
  WindowsWritableFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~WindowsWritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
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
  void WriteAll(std::string_view data) override {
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

// Opens the file `path` for reading. A pipe or a device may never end, or
// block a read: only disk files. Shares delete too: a reader beside a run
// (check, status, another root's recovery) must neither fail on a journal
// that its writer is renaming or removing (a handle with delete access is
// open) nor keep the writer from doing so.
HANDLE OpenDiskFile(const std::string& path) {
  const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw SystemError("read", path, GetLastError());
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    throw Error("read " + path + ": " + std::string(kNotARegularFile));
  }
  return handle;
}

class WindowsFileSystem : public FileSystem {
 public:
  explicit WindowsFileSystem(std::string temp_tag) : temp_tag_(std::move(temp_tag)) {}

  void CheckFolder(const std::string& folder) override {
    // Asked with a trailing separator, Windows reports a file as a missing
    // path; asked for the name alone, it tells a file from nothing.
    std::string name = folder;
    while (name.size() > 3 && EndsInSeparator(name)) name.pop_back();
    const DWORD attributes = GetFileAttributesW(Widen(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw SystemError("", folder, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      throw SystemError("", folder, ERROR_DIRECTORY);
    }
  }

  void CreateFolders(const std::string& folder) override {
    // Every prefix ending before a separator, past the drive ("C:\") or the
    // server and share of a UNC path, then the whole path.
    size_t from = 0;
    if (folder.starts_with("\\\\")) {
      from = folder.find_first_of("\\/", folder.find_first_of("\\/", 2) + 1);
    } else if (folder.size() >= 2 && folder[1] == ':') {
      from = 2;
    }
    for (size_t end = folder.find_first_of("\\/", from + 1);;
         end = folder.find_first_of("\\/", end + 1)) {
      const std::string part = folder.substr(0, end);
      if (!part.empty() && !EndsInSeparator(part) &&
          !CreateDirectoryW(Widen(part).c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
          throw SystemError("create folder", part, error);
        }
      }
      if (end == std::string::npos) break;
    }
    // A folder the account may not create but that exists (a share's root)
    // passes; anything else fails here with the system's reason.
    CheckFolder(folder);
  }

  std::vector<std::string> ListFolder(const std::string& folder) override {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(Widen(JoinPath(folder, "*")).c_str(), FindExInfoBasic,
                                           &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) throw SystemError("list", folder, GetLastError());
    std::vector<std::string> names;
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) throw SystemError("list", folder, error);
    return names;
  }

  std::vector<FileEntry> ListFiles(const std::string& folder) override {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(Widen(JoinPath(folder, "*")).c_str(), FindExInfoBasic,
                                           &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) throw SystemError("list", folder, GetLastError());
    std::vector<FileEntry> files;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      files.push_back(FileEntry{Narrow(found.cFileName), UnixMilliseconds(found.ftLastWriteTime)});
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) throw SystemError("list", folder, error);
    return files;
  }

  std::string CanonicalPath(const std::string& path) override {
    // The final path of the open folder or file: links resolved, each part
    // spelled as on the disk.
    const HANDLE handle = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw SystemError("", path, GetLastError());
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
      length = GetFinalPathNameByHandleW(
          handle, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
      if (length < final_path.size()) break;
      final_path.resize(length + 1);
    }
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (length == 0) throw SystemError("", path, error);
    final_path.resize(length);
    // "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share" is "\\server\share".
    std::wstring_view view = final_path;
    if (view.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + Narrow(view.substr(8));
    if (view.starts_with(L"\\\\?\\")) view.remove_prefix(4);
    return Narrow(view);
  }

  void CheckFileName(std::string_view name) override {
    if (name.empty() || name == "." || name == "..") throw Error("not a file name");
    if (const std::string problem = FileNamePrefixProblem(name); !problem.empty()) {
      throw Error(problem);
    }
    if (name.back() == '.' || name.back() == ' ') {
      throw Error("Windows drops a \".\" or a blank at the end of a file name");
    }
    // Names count UTF-16 units; 255 is the limit of NTFS and FAT alike.
    const size_t units = Widen(name).size();
    if (units > 255) {
      throw Error("a file name of " + std::to_string(units) +
                  " characters is longer than the 255 Windows allows");
    }
  }

  bool Exists(const std::string& path) override {
    if (GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    throw SystemError("", path, error);
  }

  std::string ReadFile(const std::string& path, uint64_t max_bytes) override {
    const HANDLE handle = OpenDiskFile(path);
    std::string content;
    std::string buffer(kReadBufferSize, '\0');
    DWORD got = 0;
    BOOL ok = TRUE;
    while ((ok = ::ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                            nullptr)) &&
           got > 0) {
      content.append(buffer, 0, got);
      if (content.size() > max_bytes) {
        CloseHandle(handle);
        throw Error("read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
      }
    }
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!ok) throw SystemError("read", path, error);
    return content;
  }

  std::string ReadFilePart(const std::string& path, uint64_t offset, size_t max_bytes) override {
    const HANDLE handle = OpenDiskFile(path);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      throw SystemError("read", path, error);
    }
    std::string content(max_bytes, '\0');
    size_t have = 0;
    DWORD got = 0;
    BOOL ok = TRUE;
    while (have < max_bytes &&
           (ok = ::ReadFile(handle, content.data() + have,
                            static_cast<DWORD>(std::min<size_t>(max_bytes - have, 1u << 30)), &got,
                            nullptr)) &&
           got > 0) {
      have += got;
    }
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!ok) throw SystemError("read", path, error);
    content.resize(have);
    return content;
  }

  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path) override {
    const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return std::make_unique<WindowsWritableFile>(handle, path);
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS) return nullptr;
    throw SystemError("create", path, error);
  }

  std::unique_ptr<WritableFile> OpenForAppend(const std::string& path, uint64_t keep) override {
    const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw SystemError("open", path, GetLastError());
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(keep);
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      throw SystemError("open", path, error);
    }
    return std::make_unique<WindowsWritableFile>(handle, path);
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

  LinkResult LinkNoReplace(const std::string& from, const std::string& to) override {
    if (CreateHardLinkW(Widen(to).c_str(), Widen(from).c_str(), nullptr) != 0) {
      return LinkResult::kLinked;
    }
    const DWORD error = GetLastError();
    switch (error) {
      case ERROR_ALREADY_EXISTS:
      case ERROR_FILE_EXISTS:
        return LinkResult::kExists;
      // Another volume; a file system without hard links (FAT, a share);
      // a file with as many links as it can have.
      case ERROR_NOT_SAME_DEVICE:
      case ERROR_INVALID_FUNCTION:
      case ERROR_NOT_SUPPORTED:
      case ERROR_TOO_MANY_LINKS:
        return LinkResult::kUnsupported;
      default:
        throw SystemError("link " + from + " to", to, error);
    }
  }

  void ReplaceFile(const std::string& path, std::string_view content) override {
    ReplaceFileContents(path, content);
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
  // Never ending in ".xml", unique within the process and unlikely to meet
  // another process's name (CREATE_NEW settles any meeting).
  std::string TempName() {
    return std::string(kTempPrefix) + (temp_tag_.empty() ? "" : temp_tag_ + "-") +
           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter_) + "-" +
           std::to_string(GetTickCount64()) + std::string(kTempSuffix);
  }

  std::string temp_tag_;
  unsigned long counter_ = 0;
};

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !EndsInSeparator(path)) path += '\\';
  return path.append(name);
}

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

std::unique_ptr<FileSystem> CreateFileSystem(std::string temp_tag) {
  return std::make_unique<WindowsFileSystem>(std::move(temp_tag));
}

}  // namespace vorta
