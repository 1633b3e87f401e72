// Replacing a file on Windows: write, FlushFileBuffers, then MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, which replaces the
// target in one step on the same volume.
#include <windows.h>

#include <algorithm>

#include "base/error.h"
#include "platform/replace_file.h"
#include "platform/wide_text.h"

namespace vorta {

void ReplaceFileContents(const std::string& path, std::string_view content) {
  const std::wstring temp = Widen(path + ".tmp");
  const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw Error(path + ": " + SystemMessage(GetLastError()));
  bool ok = true;
  while (ok && !content.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1 << 20));
    ok = WriteFile(file, content.data(), chunk, &written, nullptr) != 0;
    content.remove_prefix(written);
  }
  ok = ok && FlushFileBuffers(file) != 0;
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (ok && !MoveFileExW(temp.c_str(), Widen(path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    throw Error(path + ": " + SystemMessage(error));
  }
}

}  // namespace vorta
