/*
 * Starts the programs under test, follows and ends them, and measures them from outside through
 * /proc. The state behind it is pid_ with reaped_: once the child has been waited for, the kernel
 * may give its number to another process, so the methods test reaped_ before they use pid_.
 * Running() and Stop() are where the child is reaped, and the destructor calls Stop(), so a child
 * does not outlive its object. The free functions find a port, time how long a server takes to
 * listen, and locate the running program.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "latency.h"

extern char** environ;

namespace parlowen::bench {
namespace {

// Gives -1 when the process is gone or has no such line.
std::int64_t ReadStatusKiB(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t key_length = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, key_length, key) == 0 && line.size() > key_length &&
        line[key_length] == ':') {
      // atoll() skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
      return std::atoll(line.c_str() + key_length + 1);
    }
  }
  return -1;
}

std::int64_t TicksCpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  std::int64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  // With 100 ticks per second a tick is 10000000 ns, so 250 ticks make 2.5 s; shorter differences
  // are lost in the rounding.
  return (utime + stime) * (1000000000 / sysconf(_SC_CLK_TCK));
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const std::string& log_file, std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in the order they are added, so descriptor 1 has to be the
  // log before it is copied to 2. The log is opened for appending, so several runs can share one
  // file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the call; posix_spawn() wants a list
  // of char* that ends in null.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // args[0] is used as a path and not looked up in PATH, and argv has to hold at least that one
  // entry.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  Stop();
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  int status = 0;
  // With WNOHANG the call returns 0 while the child is still running, so this never blocks.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    // Death by a signal becomes a non-zero status as in a shell: SIGKILL, 9, gives 137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return !reaped_;
}

// Adds up the first number of each thread's schedstat, its time on a CPU in nanoseconds. A thread
// that has exited is no longer listed, so its time is not in the sum.
std::int64_t ChildProcess::CpuNs() const {
  if (reaped_) return -1;
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return -1;
  std::int64_t total = 0;
  bool any = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    std::int64_t ns = 0;
    if (in >> ns) {
      total += ns;
      any = true;
    }
  }
  closedir(dir);
  // Falls back to the coarser tick counters when schedstat is missing or holds only zeros.
  return any && total > 0 ? total : TicksCpuNs(pid_);
}

std::int64_t ChildProcess::MainThreadCpuNs() const {
  if (reaped_) return -1;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                   "/schedstat");
  // The main thread's id equals the process id. There is no fallback to ticks here, so a missing
  // schedstat gives -1.
  std::int64_t ns = -1;
  return in >> ns ? ns : -1;
}

std::int64_t ChildProcess::RssKiB() const {
  return reaped_ ? -1 : ReadStatusKiB(pid_, "VmRSS");
}

std::int64_t ChildProcess::PeakRssKiB() const {
  return reaped_ ? -1 : ReadStatusKiB(pid_, "VmHWM");
}

std::int64_t ChildProcess::OpenDescriptors() const {
  if (reaped_) return -1;
  DIR* dir = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
  if (!dir) return -1;
  std::int64_t count = 0;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and ".."; each other entry is one open descriptor.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

void ChildProcess::Stop(int grace_ms) {
  if (reaped_) return;
  // A grace of 0 skips both the request and the wait and goes straight to SIGKILL. A grace of 12
  // ms looks at the child at 0, 5 and 10 ms before that.
  if (grace_ms > 0) kill(pid_, SIGTERM);
  for (int waited = 0; waited < grace_ms; waited += 5) {
    if (!Running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so a blocking wait is enough to collect the child and leave no
  // zombie. The exit status is not recorded on this path.
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel choose, and getsockname() reads the choice back. The socket
  // is closed before returning so that a server can bind the port; nothing reserves it in between.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

// Returns the nanoseconds from the call to the first accepted connection, or -1 on a timeout or
// when the child has ended. The probe is a real connection, which the server sees open and close.
std::int64_t WaitListening(int port, int timeout_ms, ChildProcess* child) {
  const std::int64_t start = NowNs();
  const std::int64_t deadline = start + std::int64_t{timeout_ms} * 1000000;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  while (NowNs() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(fd);
    if (rc == 0) return NowNs() - start;
    if (child && !child->Running()) return -1;
    // This pause limits how finely the start time can be measured.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

std::string ExecutableFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink() does not end the text with a zero byte, so the length has to come from n.
  std::string self(path, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/'));
}

}  // namespace parlowen::bench
