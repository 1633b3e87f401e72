#include "platform/file_system.h"

#include "base/error.h"

namespace vorta {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

BufferedWritableFile::BufferedWritableFile() { buffer_.reserve(kBufferSize); }

void BufferedWritableFile::Append(std::string_view data) {
  if (buffer_.size() + data.size() <= kBufferSize) {
    buffer_.append(data);
    return;
  }
  Flush();
  if (data.size() >= kBufferSize) {
    WriteAll(data);
  } else {
    buffer_.append(data);
  }
}

void BufferedWritableFile::StartWriteBack() {
  Flush();
  std::string().swap(buffer_);
}

void BufferedWritableFile::Flush() {
  WriteAll(buffer_);
  buffer_.clear();
}

void RemoveQuietly(FileSystem& fs, const std::string& path) {
  try {
    fs.Remove(path);
  } catch (const Error&) {
    // The failure that brought the caller here is the one to report.
  }
}

}  // namespace vorta
