/*
 * Runs child programs for the tests on POSIX systems and supplies the temporary folders, paths and
 * environment they need. StartProcess spawns a program with its streams tied to files and hands
 * the process id to a PosixChild, which owns it until waitpid has reaped the child. From then on
 * the object holds only the exit status, so later waits answer at once and no signal goes to an id
 * that the system may have given to another process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "tests/test_platform.h"

extern char** environ;

namespace vorta::testing {

const char kSeparator = '/';
// ENOENT covers both a missing file and a missing folder on the way to it, so the first two texts
// are equal.
const SystemTexts kSystemTexts = {"No such file or directory", "No such file or directory",
                                  "Not a directory"};

std::string DriverPath(const std::string& path) { return path; }

std::string MakeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorta-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}

std::string VortaBinary() { return VORTA_BINARY; }

std::string StoreGenBinary() { return VORTA_STORE_GEN; }

std::string ShippedBinary() { return VORTA_SHIPPED_BINARY; }

const char* const kNullDevice = "/dev/null";

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

namespace {

class PosixChild : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    if (pid_ < 0) return;
    // The kill comes first, or Wait would block for as long as the child cares to run.
    Kill();
    Wait();
  }

  int Wait() override {
    if (pid_ < 0) return status_;
    int status = 0;
    // A signal handled by the test process can interrupt waitpid before the child ends; only that
    // error repeats the wait.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    Reaped(status);
    return status_;
  }

  // Polls: the few waits of a test need no signal handling, and a
  // millisecond is well below the moments they measure.
  bool WaitFor(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reaped sets pid_ to -1, which ends the loop. The child is checked before the deadline, so a
    // zero timeout still notices one that has already ended.
    while (pid_ >= 0) {
      int status = 0;
      const pid_t ended = waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        Reaped(status);
      } else if (ended < 0 && errno != EINTR) {
        return false;
      } else if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  void Kill() override {
    if (pid_ >= 0) ::kill(pid_, SIGKILL);
  }
  bool RequestStop() override { return pid_ >= 0 && ::kill(pid_, SIGTERM) == 0; }

 private:
  void Reaped(int status) {
    pid_ = -1;
    // An exit code of 3 stays 3; a child ended by SIGKILL (9) gives 128 + 9 = 137, which is
    // kKilledStatus.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_;
  int status_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> StartProcess(const std::string& binary,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& env,
                                           const std::string& out_path,
                                           const std::string& err_path) {
  std::vector<std::string> arg_copy{binary};
  arg_copy.insert(arg_copy.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of arg_copy, so that vector must be complete before they
  // are taken and must outlive the spawn.
  for (auto& arg : arg_copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& item : env_copy) envp.push_back(item.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, with 0 for success, and takes binary as a path
  // without searching PATH.
  const int started =
      posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    ADD_FAILURE() << "cannot start " << binary;
    return nullptr;
  }
  return std::make_unique<PosixChild>(pid);
}

std::unique_ptr<HeldFile> HoldFileOpen(const std::string&) { return nullptr; }

}  // namespace vorta::testing
