#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <iostream>
#include <random>

#include "platform/wide_text.h"
#include "tests/test_platform.h"

namespace vorta::testing {

const char kSeparator = '\\';
// The codes: the messages are in the system's language.
const SystemTexts kSystemTexts = {"(error 2)", "(error 3)", "(error 267)"};

std::string DriverPath(const std::string& path) {
  // Wine's kernel32 names the host file behind a Windows path; Windows has no
  // such function, and its drivers take Windows paths.
  using UnixFileName = char*(CDECL*)(const WCHAR*);
  static const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_file_name == nullptr) return path;
  char* host = unix_file_name(Widen(path).c_str());
  if (host == nullptr) return path;
  std::string result = host;
  HeapFree(GetProcessHeap(), 0, host);
  return result;
}

std::string MakeTempFolder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  std::random_device random;
  for (int attempt = 0; length > 0 && attempt < 100; ++attempt) {
    const std::wstring path = std::wstring(base, length) + L"vorta-test-" +
                              std::to_wstring(random()) + std::to_wstring(random());
    if (CreateDirectoryW(path.c_str(), nullptr)) return Narrow(path);
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  ADD_FAILURE() << "cannot create a temporary folder";
  return "";
}

namespace {

// A program beside the test program: a path the build compiled in would be a
// path of the build machine, not of the Windows (or Wine) that runs the tests.
std::string BesideTests(std::string_view name) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return Narrow(folder) + std::string(name);
}

}  // namespace

std::string VortaBinary() { return BesideTests("vorta-xml-crash-points.exe"); }

std::string StoreGenBinary() { return BesideTests("vorta-store-gen.exe"); }

std::string ShippedBinary() { return BesideTests("vorta-xml.exe"); }

const char* const kNullDevice = "NUL";

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* item = block; *item != L'\0'; item += wcslen(item) + 1) {
    env.push_back(Narrow(item));
  }
  FreeEnvironmentStringsW(block);
  return env;
}

namespace {

// One argument quoted as the C runtime splits a command line.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring UpperName(const std::wstring& item) {
  std::wstring name = item.substr(0, item.find(L'=', 1));
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

// The environment block: the first item of a name wins (names compare
// without case, as Windows does), sorted by name as CreateProcessW expects.
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> items;
  for (const std::string& item : env) {
    const std::wstring wide = Widen(item);
    const std::wstring name = UpperName(wide);
    if (std::none_of(items.begin(), items.end(),
                     [&](const std::wstring& seen) { return UpperName(seen) == name; })) {
      items.push_back(wide);
    }
  }
  std::sort(items.begin(), items.end(), [](const std::wstring& a, const std::wstring& b) {
    return UpperName(a) < UpperName(b);
  });
  std::wstring block;
  for (const std::wstring& item : items) block.append(item).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

HANDLE OpenInheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

namespace {

class WindowsChild : public ChildProcess {
 public:
  explicit WindowsChild(HANDLE process) : process_(process) {}
  ~WindowsChild() override {
    if (process_ == nullptr) return;
    Kill();
    Wait();
  }

  int Wait() override {
    if (process_ == nullptr) return status_;
    WaitForSingleObject(process_, INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(process_, &exit_code);
    CloseHandle(process_);
    process_ = nullptr;
    status_ = static_cast<int>(exit_code);
    return status_;
  }

  bool WaitFor(std::chrono::milliseconds timeout) override {
    if (process_ == nullptr) return true;
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
      return false;
    }
    Wait();
    return true;
  }

  // 137 as the status, what a POSIX shell reports for SIGKILL.
  void Kill() override {
    if (process_ != nullptr) TerminateProcess(process_, 128 + 9);
  }
  // Started detached, with no console to send a console event to.
  bool RequestStop() override { return false; }

 private:
  HANDLE process_;
  int status_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> StartProcess(const std::string& binary,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& env,
                                           const std::string& out_path,
                                           const std::string& err_path) {
  const std::wstring wide_binary = Widen(binary);
  std::wstring command = QuoteArgument(wide_binary);
  for (const std::string& arg : args) command.append(L" ").append(QuoteArgument(Widen(arg)));
  std::wstring block = EnvironmentBlock(env);
  PROCESS_INFORMATION process{};
  // Wine fails a start now and then with ERROR_INTERNAL_ERROR when the new
  // process dies while Wine itself sets it up, before any of the program
  // runs (seen with many tests starting programs at once on a loaded
  // machine). Such a start is tried again; any other failure fails the test.
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = OpenInheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = OpenInheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = OpenInheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    // No console at all, as under the Task Scheduler: a hidden one (Wine's
    // conhost) would outlive a killed child and hold the test's output open.
    const bool started = CreateProcessW(wide_binary.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, block.data(),
                                        nullptr, &startup, &process);
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (started) break;
    if (error != ERROR_INTERNAL_ERROR || attempt == kAttempts) {
      ADD_FAILURE() << "cannot start " << binary << " (attempt " << attempt
                    << "): " << SystemMessage(error);
      return nullptr;
    }
    std::cerr << "starting " << binary << " failed: " << SystemMessage(error) << "; trying again\n";
    Sleep(50 * attempt);
  }
  CloseHandle(process.hThread);
  return std::make_unique<WindowsChild>(process.hProcess);
}

namespace {

class WindowsHeldFile : public HeldFile {
 public:
  explicit WindowsHeldFile(HANDLE handle) : handle_(handle) {}
  ~WindowsHeldFile() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<HeldFile> HoldFileOpen(const std::string& path) {
  // No sharing at all: others can neither read, write, rename nor delete it.
  const HANDLE handle =
      CreateFileW(Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot hold " << path << " open: " << SystemMessage(GetLastError());
    return nullptr;
  }
  return std::make_unique<WindowsHeldFile>(handle);
}

}  // namespace vorta::testing
