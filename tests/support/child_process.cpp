/*
 * Starts one program per object as a child of the test process and follows it by its process id
 * until it has been reaped. A positive pid_ means a child not yet collected; Running, Wait and
 * Stop set it back to -1 once waitpid has done so, and later signals then go nowhere. The exit
 * status can be had just once: after Running has returned false, Wait has nothing to report.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace parlowen::testing {

RunAs UnprivilegedUser() {
  RunAs user;
  if (::geteuid() != 0) return user;
  if (const passwd* pw = ::getpwnam("nobody")) {
    user.switch_user = true;
    user.uid = pw->pw_uid;
    user.gid = pw->pw_gid;
  }
  return user;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Stop(SIGKILL, std::chrono::milliseconds(5000));
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                         const RunAs& user) {
  // Built before the fork, since allocating memory is not async-signal-safe; the pointers borrow
  // the strings of argv.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string log_path = log.string();
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec.
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setpgid(0, 0);
    if (user.switch_user) {
      // The groups are changed while the process is still root: after setuid it could no longer do
      // so.
      if (::fchown(out, user.uid, user.gid) != 0 || ::setgroups(0, nullptr) != 0 ||
          ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
        ::_exit(126);
      }
    }
    // After the change of user, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent id shows it.
    if (::getppid() != parent) ::_exit(125);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return true;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The child is asked about once even with a timeout of zero; running out of time leaves it
    // alive and pid_ set.
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Stop(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return;
  Signal(signal);
  if (Wait(timeout)) return;
  Signal(SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& log,
             const RunAs& user) {
  ChildProcess child;
  if (!child.Start(argv, log, user)) return -1;
  return child.Wait(std::chrono::minutes(5)).value_or(-1);
}

}  // namespace parlowen::testing
