// What the test fixtures need of the platform, one implementation per
// platform like the program's own platform files: a fresh temporary folder,
// the environment, a child process with its output in files, and the
// Windows-only conditions the file tests set up.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vorta::testing {

// The platform's folder separator, as the program's paths carry it.
extern const char kSeparator;

// A piece of the system's text for the failures the file tests provoke: a
// missing file, a missing folder on the way to a file, a file where a folder
// should be.
struct SystemTexts {
  const char* no_file;
  const char* no_folder;
  const char* not_a_folder;
};
extern const SystemTexts kSystemTexts;

// The path under which an ODBC driver finds the file or folder `path`: the
// path itself, except under Wine, whose drivers are the host's and take host
// paths while the Windows program gives Windows ones.
std::string DriverPath(const std::string& path);

// Creates a new folder with an unpredictable name under the system's temp
// folder and returns its path (UTF-8); fails the test when it cannot.
std::string MakeTempFolder();

// The paths of the programs that the end-to-end tests run: vorta-xml with its
// crash points (vorta-xml-crash-points), the store generator, and the program
// as it ships (vorta-xml, for the smoke test).
std::string VortaBinary();
std::string StoreGenBinary();
std::string ShippedBinary();

// The file that swallows whatever is written to it ("/dev/null", "NUL").
extern const char* const kNullDevice;

// The process environment as "NAME=value" items (UTF-8).
std::vector<std::string> CurrentEnvironment();

// The exit status of a process that ChildProcess::Kill ended: 128 + SIGKILL,
// as a POSIX shell reports it (Windows gives the status TerminateProcess sets).
inline constexpr int kKilledStatus = 137;

// A child process started by StartProcess. Destroying one that was not waited
// for kills it and waits.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Waits for the end; the exit status (128 + signal when a signal ended it).
  virtual int Wait() = 0;
  // Waits at most `timeout` for the end: true when it ended (Wait then
  // returns its status at once), false when it still runs.
  virtual bool WaitFor(std::chrono::milliseconds timeout) = 0;
  // Ends it at once, as a power cut would (SIGKILL, TerminateProcess).
  virtual void Kill() = 0;
  // Asks it to stop, as a service stop does (SIGTERM). False where the
  // platform's tests cannot send one (a Windows child has no console).
  virtual bool RequestStop() = 0;
};

// Starts `binary` with `args` and exactly the environment `env`, standard
// input empty, standard output and error into the files `out_path` and
// `err_path`. Returns null and fails the test when it cannot start.
std::unique_ptr<ChildProcess> StartProcess(const std::string& binary,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& env,
                                           const std::string& out_path,
                                           const std::string& err_path);

// StartProcess and Wait; -1 when it cannot start.
inline int RunProcess(const std::string& binary, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& out_path,
                      const std::string& err_path) {
  const std::unique_ptr<ChildProcess> child = StartProcess(binary, args, env, out_path, err_path);
  return child != nullptr ? child->Wait() : -1;
}

// A file held open by another program without sharing it (a sync program, a
// virus scanner) for as long as the object lives. Only Windows has such
// locks: elsewhere HoldFileOpen returns null and the test has nothing to check.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
};
std::unique_ptr<HeldFile> HoldFileOpen(const std::string& path);

}  // namespace vorta::testing
