#include "client/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>

namespace parlowen::client {
namespace {

constexpr std::string_view kErrorMark = "! ";

std::optional<CtlOptions> Bad(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

// A socket descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

}  // namespace

std::optional<CtlOptions> ParseCtlArguments(int argc, const char* const* argv, std::string* error) {
  CtlOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--") {
      ++i;
      break;
    }
    if (!flag.starts_with("-")) break;
    if (flag == "--help" || flag == "-h") {
      options.help = true;
      return options;
    }
    if (flag == "--version") {
      options.version = true;
      return options;
    }
    if (flag != "--control" && flag != "--timeout") {
      return Bad(error, "unknown option '" + std::string(flag) + "'");
    }
    if (i + 1 >= argc) return Bad(error, std::string(flag) + " needs a value");
    const std::string_view value = argv[++i];
    if (flag == "--control") {
      if (value.empty()) return Bad(error, "--control needs the path of a socket");
      options.control = value;
      continue;
    }
    double seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || seconds <= 0 ||
        seconds >= 86400) {
      return Bad(error, "--timeout needs seconds above 0 and below 86400");
    }
    options.timeout = Duration(static_cast<long long>(seconds * 1000));
  }
  if (i >= argc) return Bad(error, "no command given (try: parlowen-ctl help)");
  for (int first = i; i < argc; ++i) {
    if (i > first) options.command += ' ';
    options.command += argv[i];
  }
  if (options.command.find_first_of("\r\n") != std::string::npos) {
    return Bad(error, "a command is one line: it may not hold a line end");
  }
  return options;
}

std::string CtlUsage() {
  return "usage: parlowen-ctl [--control PATH] [--timeout S] COMMAND [ARGS...]\n";
}

std::string CtlHelp() {
  return CtlUsage() +
         "Sends one operator command to a running Parlowen server over its control socket and\n"
         "prints the answer: what the server's terminal console would print for that line.\n"
         "Exit status 0 when the command acted, 1 when the server refused it (the reason on\n"
         "standard error), 2 when no server answers or the command line is wrong.\n"
         "  --control PATH  the server's control socket (default " +
         std::string(kDefaultControlPath) +
         ")\n"
         "  --timeout S     seconds to wait for the whole answer (default 60)\n"
         "  --help, -h      show this text\n"
         "  --version       print the version\n"
         "Commands: parlowen-ctl help lists them; parlowen-ctl status shows the players in play,\n"
         "the port, the uptime, the hash queue and the store writer's backlog.\n";
}

std::string CtlVersion() {
  return "parlowen-ctl " PARLOWEN_VERSION;
}

CtlOutcome RunCtl(const CtlOptions& options, std::ostream& out, std::ostream& err) {
  const std::string where = "no server answers on " + options.control + ": ";
  auto no_server = [&](const std::string& why) {
    err << "parlowen-ctl: " << where << why << "\n";
    return CtlOutcome::kNoServer;
  };
  sockaddr_un address{};
  if (options.control.size() >= sizeof address.sun_path) return no_server("the path is too long");
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, options.control.data(), options.control.size());
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return no_server(ErrnoText(errno));
  // A Unix socket connects at once or not at all (a full backlog waits, bounded below).
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return no_server(ErrnoText(errno));
  }
  const auto deadline = Clock::now() + options.timeout;
  const std::string request = options.command + "\n";
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(socket.get(), request.data() + sent, request.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // A refused peer is answered and closed at once: its answer is read below all the same.
    if (errno == EPIPE || errno == ECONNRESET) break;
    if (errno != EAGAIN) return no_server(ErrnoText(errno));
    pollfd ready{socket.get(), POLLOUT, 0};
    if (::poll(&ready, 1, MillisecondsLeft(deadline)) == 0) return no_server("timed out");
  }

  // The answer: lines up to the first empty one.
  std::string pending;
  bool refused = false;
  char buffer[4096];
  for (;;) {
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.empty()) return refused ? CtlOutcome::kRefused : CtlOutcome::kActed;
      if (line.starts_with(kErrorMark)) {
        refused = true;
        err << line.substr(kErrorMark.size()) << "\n";
      } else {
        out << line << "\n";
      }
      out.flush();
    }
    pollfd ready{socket.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, MillisecondsLeft(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return no_server(polled == 0 ? "no whole answer in time" : ErrnoText(errno));
    const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return no_server(ErrnoText(errno));
    if (n == 0) return no_server("the connection ended before the answer did");
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace parlowen::client
