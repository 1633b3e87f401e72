// What the test fixtures need of the platform, one implementation per
// platform like the program's own platform files: a fresh temporary folder,
// the environment, a child process with its output in files, and the
// Windows-only conditions the file tests set up.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vorta::testing {

// The platform's folder separator, as the program's paths carry it.
extern const char kSeparator;

// Creates a new folder with an unpredictable name under the system's temp
// folder and returns its path (UTF-8); fails the test when it cannot.
std::string MakeTempFolder();

// The process environment as "NAME=value" items (UTF-8).
std::vector<std::string> CurrentEnvironment();

// Runs `binary` with `args` and exactly the environment `env`, standard input
// empty, standard output and error into the files `out_path` and `err_path`;
// waits for it and returns its exit status (128 + signal when killed).
// Returns -1 and fails the test when it cannot start.
int RunProcess(const std::string& binary, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::string& out_path,
               const std::string& err_path);

// A file held open by another program without sharing it (a sync program, a
// virus scanner) for as long as the object lives. Only Windows has such
// locks: elsewhere HoldFileOpen returns null and the test has nothing to check.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
};
std::unique_ptr<HeldFile> HoldFileOpen(const std::string& path);

}  // namespace vorta::testing
