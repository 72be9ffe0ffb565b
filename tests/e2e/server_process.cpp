/*
 * Runs a program as a child process and lets a test talk to it through three pipes, with helpers
 * that find and probe TCP ports. Output moves only when the test calls in: Pump() drains both
 * pipes into output_ and errors_, and the waiting methods and the getters go through it. There is
 * no reader thread, so one test thread should drive an object. exited_ records that the child has
 * been reaped, after which its pid is not signalled again.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#ifndef PARLOWEN_SERVER_BINARY
#error "PARLOWEN_SERVER_BINARY must name the parlowen-server executable"
#endif

extern char** environ;

namespace parlowen::testing {
namespace {

// Setting the descriptor to -1 makes a second call harmless: after CloseInput() the destructor
// does not close a number that may since belong to another file.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& data_dir,
                             std::vector<std::string> extra_arguments)
    : ServerProcess(Program{PARLOWEN_SERVER_BINARY}, [&] {
        std::vector<std::string> arguments = {"--data-dir", data_dir.string()};
        arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
        return arguments;
      }()) {}

ServerProcess::ServerProcess(const Program& program, const std::vector<std::string>& arguments) {
  const std::string& binary = program.binary;
  // A server that has gone makes Type() fail instead of ending the tests.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes are close-on-exec, but the copies dup2 makes are not, so the child keeps just its
  // three standard streams.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<std::string> strings = {binary};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once `strings` is complete, since growing it could move the text they
  // point to.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The child starts with the default signal actions and nothing blocked, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // SIG_IGN set for SIGPIPE above.
  for (int s : {SIGPIPE, SIGTERM, SIGINT}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn returns an error number, not -1. On failure pid_ stays -1, and started() reports
  // false.
  if (posix_spawn(&pid, binary.c_str(), &actions, &attributes, argv.data(), environ) == 0) {
    pid_ = pid;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent has closed the child's ends by now; holding out[1] or err[1] open would keep read()
  // from ever seeing the end of the output.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

ServerProcess::~ServerProcess() {
  // Both checks matter: kill() with -1 would signal every process it may reach, and the pid of a
  // reaped child may already belong to another process.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
}

bool ServerProcess::Type(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  std::size_t done = 0;
  // write() may take only part of the bytes, so the loop goes on from `done`, and a signal
  // arriving in between is no failure.
  while (done < bytes.size()) {
    const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ServerProcess::CloseInput() {
  CloseFd(in_);
}

void ServerProcess::Signal(int signal) {
  if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

void ServerProcess::Pump(int wait_ms) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (::poll(fds, 2, wait_ms) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    // The descriptors do not block, so this reads until the pipe is empty (-1) or at its end (0).
    for (;;) {
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) break;
      (i == 0 ? output_ : errors_).append(buffer, static_cast<std::size_t>(n));
    }
  }
}

bool ServerProcess::WaitFor(const std::string& text, std::size_t& matched, std::string_view needle,
                            milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // `text` refers to the live buffer, so each pass sees what Pump() added. With "1: Ann" and the
    // needle "Ann", the match is at 3 and `matched` becomes 6, so the same text is not found
    // twice. The search comes before the time check, so text already buffered is found even with a
    // zero timeout.
    const std::size_t at = text.find(needle, matched);
    if (at != std::string::npos) {
      matched = at + needle.size();
      return true;
    }
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Waits at most 50 ms at a time, or less when the deadline is nearer.
    Pump(static_cast<int>(std::min<long>(left.count(), 50)));
  }
}

bool ServerProcess::WaitForOutput(std::string_view needle, milliseconds timeout) {
  return WaitFor(output_, matched_output_, needle, timeout);
}

bool ServerProcess::WaitForErrors(std::string_view needle, milliseconds timeout) {
  return WaitFor(errors_, matched_errors_, needle, timeout);
}

const std::string& ServerProcess::Output() {
  Pump(0);
  return output_;
}

const std::string& ServerProcess::Errors() {
  Pump(0);
  return errors_;
}

std::optional<int> ServerProcess::Wait(milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      // After death by a signal status_ stays empty, so the caller gets nullopt as for a timeout.
      if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    Pump(20);  // keep the pipes moving so that the server never blocks on a full one
  }
  // Picks up what the child wrote just before it ended. Later calls skip the loop and return the
  // same status.
  Pump(0);
  return status_;
}

std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel choose, and getsockname tells which port it was. The result is 0 if
  // either call fails.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

namespace {

// 1: connected, 0: refused, -1: anything else.
int TryConnect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Saved at once, since close() may change errno.
  const int error = errno;
  ::close(fd);
  if (result == 0) return 1;
  return error == ECONNREFUSED ? 0 : -1;
}

}  // namespace

bool WaitListening(std::uint16_t port, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (TryConnect(port) == 1) return true;
    // A short pause, so that a refused port is not tried in a tight loop.
    std::this_thread::sleep_for(milliseconds(2));
  }
  return false;
}

bool Refused(std::uint16_t port) {
  return TryConnect(port) == 0;
}

// The lines end in CRLF, and tests that swap a single setting search for that ending.
std::string DataIni(std::uint16_t port, int max_players) {
  return "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=" + std::to_string(port) +
         "\r\n[MAX]\r\nMAX_PLAYERS=" + std::to_string(max_players) +
         "\r\nMAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
         "MAX_POINTS=10000\r\n";
}

}  // namespace parlowen::testing
