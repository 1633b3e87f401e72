// The settings on Windows: the process environment (read in UTF-16), then
// settings.txt in the state folder for the names the environment leaves
// unset. The file is UTF-8, one NAME=value per line; empty lines and lines
// starting with "#" are skipped. A file that gives a password may grant read
// access to Administrators, SYSTEM and the account running the program only.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/error.h"
#include "platform/settings_source.h"
#include "platform/wide_text.h"

namespace vorta {
namespace {

constexpr std::string_view kStateFolderSetting = "VORTA_STATE_DIR";
constexpr std::string_view kSettingsFileName = "settings.txt";

std::optional<std::string> EnvironmentValue(std::string_view name) {
  const std::wstring wide = Widen(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(std::min<DWORD>(length, size));
  return Narrow(value);
}

// The whole file; nullopt when it does not exist.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw Error("settings file " + path + ": " + SystemMessage(error));
  }
  // A pipe or a device could block or never end: only a disk file, bounded.
  constexpr size_t kMaxSettingsFileBytes = 64 * 1024;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw Error("settings file " + path + ": not a regular file");
  }
  std::string content;
  char buffer[4096];
  DWORD read = 0;
  BOOL ok = TRUE;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr)) && read > 0) {
    content.append(buffer, read);
    if (content.size() > kMaxSettingsFileBytes) {
      CloseHandle(file);
      throw Error("settings file " + path + ": larger than 64 KiB");
    }
  }
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) throw Error("settings file " + path + ": " + SystemMessage(error));
  return content;
}

// "DOMAIN\name" of an account, or its SID string when it has no name.
std::string AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = std::size(name);
  DWORD domain_size = std::size(domain);
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    const std::wstring account =
        domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    return Narrow(account);
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string result = Narrow(text);
  LocalFree(text);
  return result;
}

// The account this process runs as (SYSTEM for the scheduled task): it reads
// the passwords anyway.
class ProcessUser {
 public:
  ProcessUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer_, sizeof buffer_, &size)) size = 0;
    CloseHandle(token);
    if (size > 0) sid_ = reinterpret_cast<TOKEN_USER*>(buffer_)->User.Sid;
  }
  bool Is(PSID sid) const { return sid_ != nullptr && EqualSid(sid, sid_); }

 private:
  alignas(TOKEN_USER) unsigned char buffer_[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  PSID sid_ = nullptr;
};

bool MayReadPasswords(PSID sid, const ProcessUser& user) {
  return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(sid, WinLocalSystemSid) || user.Is(sid);
}

// Who else than Administrators, SYSTEM and the account running the program
// may read the file: an account name, "everyone" for a file without access
// control, or "" for nobody.
std::string OtherReader(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = Widen(path);
  const DWORD result = GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) {
    throw Error("settings file " + path +
                ": cannot read its permissions: " + SystemMessage(result));
  }
  constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
  const ProcessUser user;
  std::string reader = dacl == nullptr ? "everyone" : "";
  for (DWORD i = 0; dacl != nullptr && reader.empty() && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Both allow types share the layout of ACCESS_ALLOWED_ACE up to the SID.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;
    }
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kReadRights) == 0) continue;
    PSID sid = &allowed->SidStart;
    if (!MayReadPasswords(sid, user)) reader = AccountName(sid);
  }
  LocalFree(descriptor);
  return reader;
}

// Reads NAME=value lines into `values`, keeping the names already set.
class SettingsFile {
 public:
  SettingsFile(std::string path, const SettingNames& names)
      : path_(std::move(path)), names_(names) {}

  // False when the file does not exist.
  bool ReadInto(std::map<std::string, std::string, std::less<>>* values) {
    const std::optional<std::string> content = ReadWholeFile(path_);
    if (!content) return false;
    std::string_view rest = *content;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    bool gives_secret = false;
    for (int line_number = 1; !rest.empty(); ++line_number) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.empty() || line.front() == '#') continue;
      const size_t equals = line.find('=');
      // The line itself is never shown: it may hold a password.
      if (equals == std::string_view::npos) Fail(line_number, "no \"=\"");
      const std::string_view name = line.substr(0, equals);
      CheckName(line_number, name);
      gives_secret = gives_secret || IsSecret(name);
      values->emplace(name, line.substr(equals + 1));  // the environment's value stays
    }
    if (gives_secret) CheckReaders();
    return true;
  }

 private:
  void CheckName(int line_number, std::string_view name) {
    if (std::find(names_.all.begin(), names_.all.end(), name) == names_.all.end()) {
      Fail(line_number, "unknown setting \"" + std::string(name) + "\"");
    }
    if (std::find(names_.environment_only.begin(), names_.environment_only.end(), name) !=
        names_.environment_only.end()) {
      Fail(line_number, "setting " + std::string(name) +
                            " is read from the environment only (it names this file's folder)");
    }
    if (!seen_.emplace(name).second) {
      Fail(line_number, "setting " + std::string(name) + " is named a second time");
    }
  }

  bool IsSecret(std::string_view name) const {
    return std::find(names_.secrets.begin(), names_.secrets.end(), name) != names_.secrets.end();
  }

  void CheckReaders() const {
    const std::string reader = OtherReader(path_);
    if (reader.empty()) return;
    throw Error("settings file " + path_ + ": holds a password but " + reader +
                " may read it; allow only Administrators and SYSTEM to read the file");
  }

  [[noreturn]] void Fail(int line_number, const std::string& what) const {
    throw Error("settings file " + path_ + " line " + std::to_string(line_number) + ": " + what);
  }

  std::string path_;
  const SettingNames& names_;
  std::set<std::string, std::less<>> seen_;
};

}  // namespace

std::map<std::string, std::string, std::less<>> ReadSettingValues(
    const SettingNames& names, const std::string& settings_file) {
  std::map<std::string, std::string, std::less<>> values;
  for (const std::string_view name : names.all) {
    if (std::optional<std::string> value = EnvironmentValue(name)) values.emplace(name, *value);
  }
  if (!settings_file.empty()) {
    // A file the operator names must be there.
    if (!SettingsFile(settings_file, names).ReadInto(&values)) {
      throw Error("settings file " + settings_file + ": " + SystemMessage(ERROR_FILE_NOT_FOUND));
    }
    return values;
  }
  std::string folder = EnvironmentValue(kStateFolderSetting).value_or("");
  if (folder.empty()) folder = DefaultStateFolder();
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  SettingsFile(folder + std::string(kSettingsFileName), names).ReadInto(&values);
  return values;
}

std::string_view DefaultRoot() { return "C:\\"; }

char PathSeparator() { return '\\'; }

std::string DefaultStateFolder() {
  wchar_t program_data[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, program_data) !=
      S_OK) {
    return "C:\\ProgramData\\QOLT Vorta XML";
  }
  return Narrow(program_data) + "\\QOLT Vorta XML";
}

}  // namespace vorta
