#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlowen::testing {

// Who a child process runs as. When the tests run as root, the database servers run as `nobody`
// (PostgreSQL refuses root); otherwise as the tests' own user.
struct RunAs {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};
RunAs UnprivilegedUser();

// One child process started with execv: standard input from /dev/null, standard output and
// error appended to `log`. It is sent SIGKILL should the tests' process die first. The destructor
// kills (SIGKILL) and reaps a child still running.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when fork failed; an exec that fails shows as an exit with status 127.
  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
             const RunAs& user);
  bool Running();
  void Signal(int signal);
  // The exit status once the child has ended within `timeout` (128 + N for signal N).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Signal, wait up to `timeout`, then SIGKILL and reap.
  void Stop(int signal, std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
};

// Runs the program to its end; its exit status (or -1 when it could not run).
int RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& log,
             const RunAs& user);

}  // namespace parlowen::testing
