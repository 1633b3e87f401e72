// The settings on POSIX: the process environment, then the settings file the
// command line names, in the service's EnvironmentFile syntax, for the names
// the environment leaves unset.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/error.h"
#include "platform/environment_file.h"
#include "platform/settings_source.h"

namespace vorta {
namespace {

// More than any settings file needs; a larger one is not a settings file.
constexpr size_t kMaxSettingsFileBytes = 64 * 1024;

bool Contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The locale and time zone names the service gets from the same file: a
// command run by hand formats numbers and dates as the service does.
bool IsLocaleName(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || name == "TZ" || name.starts_with("LC_");
}

struct FileText {
  std::string text;
  bool others_may_read = false;
};

// The whole regular file `path` (a FIFO or device is refused before it is
// read, so a mistaken path cannot block the program).
FileText ReadSettingsFile(const std::string& path) {
  const auto fail = [&](const std::string& what) -> FileText {
    throw Error("settings file " + path + ": " + what);
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<size_t>(info.st_size) > kMaxSettingsFileBytes) {
    const bool regular = S_ISREG(info.st_mode);
    ::close(fd);
    return fail(regular ? "larger than " + std::to_string(kMaxSettingsFileBytes / 1024) + " KiB"
                        : "not a regular file");
  }
  FileText file;
  file.others_may_read = (info.st_mode & S_IROTH) != 0;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return fail(std::strerror(error));
    }
    if (got == 0) break;
    file.text.append(buffer, static_cast<size_t>(got));
    if (file.text.size() > kMaxSettingsFileBytes) {
      ::close(fd);
      return fail("larger than " + std::to_string(kMaxSettingsFileBytes / 1024) + " KiB");
    }
  }
  ::close(fd);
  return file;
}

void ReadInto(const std::string& path, const SettingNames& names,
              std::map<std::string, std::string, std::less<>>* values) {
  const FileText file = ReadSettingsFile(path);
  const auto fail = [&](int line, const std::string& what) {
    // The line itself is never shown: it may hold a password.
    throw Error("settings file " + path + " line " + std::to_string(line) + ": " + what);
  };
  std::set<std::string, std::less<>> seen;
  bool gives_secret = false;
  for (EnvironmentFileLine& setting : ParseEnvironmentFile(file.text)) {
    if (setting.name.empty()) fail(setting.line, "no \"=\"");
    if (!seen.insert(setting.name).second) {
      fail(setting.line, "setting " + setting.name + " is named a second time");
    }
    if (IsLocaleName(setting.name)) {
      if (std::getenv(setting.name.c_str()) == nullptr) {
        ::setenv(setting.name.c_str(), setting.value.c_str(), 0);
        if (setting.name == "TZ") ::tzset();
      }
      continue;
    }
    if (!Contains(names.all, setting.name)) {
      // Another program's variable is the service's business; a misspelt
      // name of this program's is refused so that it is noticed.
      if (setting.name.starts_with("VORTA_")) {
        fail(setting.line, "unknown setting \"" + setting.name + "\"");
      }
      continue;
    }
    gives_secret = gives_secret || Contains(names.secrets, setting.name);
    values->emplace(setting.name, std::move(setting.value));  // the environment's stays
  }
  if (gives_secret && file.others_may_read) {
    throw Error("settings file " + path +
                ": holds a password but every account may read it; allow only its owner "
                "(chmod 0600)");
  }
}

}  // namespace

std::map<std::string, std::string, std::less<>> ReadSettingValues(
    const SettingNames& names, const std::string& settings_file) {
  std::map<std::string, std::string, std::less<>> values;
  for (const std::string_view name : names.all) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value != nullptr) values.emplace(name, value);
  }
  if (!settings_file.empty()) ReadInto(settings_file, names, &values);
  return values;
}

std::string_view DefaultRoot() { return "/"; }

char PathSeparator() { return '/'; }

std::string DefaultStateFolder() { return "/var/lib/vorta-xml"; }

}  // namespace vorta
