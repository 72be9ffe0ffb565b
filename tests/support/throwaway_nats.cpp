/*
 * Finds the nats-server program, runs it as a child process on a loopback port and waits until it
 * greets a client. The constructor picks the port and tries up to five; Stop() leaves port_ as it
 * is, so a later Start() comes back under the same Url(). Failures are kept in error_, which ok()
 * reads and a successful start clears.
 */
#include "support/throwaway_nats.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace parlowen::testing {
namespace {

std::string FindNatsServer() {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/usr/bin";
  std::istringstream folders(path);
  std::string folder;
  // Empty entries are skipped. With PATH unset the list is ":/usr/sbin:/usr/bin", whose first
  // entry is empty, and the search begins at /usr/sbin.
  while (std::getline(folders, folder, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / "nats-server";
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// A loopback port nobody listens on now (the kernel's choice for a socket bound to port 0).
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // Stays 0 when bind or getsockname fails, which the constructor takes as a failed attempt.
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Whether a NATS server answers on the port: it greets every client with an INFO line.
bool Answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // Bounds the wait for the greeting, so a listener that accepts and stays silent cannot block
    // Start() past its own deadline for long.
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char greeting[5] = {};
    // TCP may deliver the four bytes in pieces, so MSG_WAITALL waits for them together; a timeout
    // or a closed connection gives fewer and counts as no answer.
    ok = ::recv(fd, greeting, 4, MSG_WAITALL) == 4 && std::string_view(greeting, 4) == "INFO";
  }
  ::close(fd);
  return ok;
}

}  // namespace

ThrowawayNats::ThrowawayNats() : binary_(FindNatsServer()) {
  if (binary_.empty()) {
    Fail("nats-server is not installed (tools/install-deps.sh --test)");
    return;
  }
  // Another program may take the free port between the look and the start: then a new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreeLoopbackPort();
    if (port_ != 0 && Start()) return;
  }
}

ThrowawayNats::~ThrowawayNats() {
  Stop();
}

bool ThrowawayNats::Fail(std::string why) {
  error_ = std::move(why);
  return false;
}

std::string ThrowawayNats::Url() const {
  return "nats://127.0.0.1:" + std::to_string(port_);
}

bool ThrowawayNats::Start() {
  if (binary_.empty()) return false;
  if (server_.Running()) return true;
  if (!server_.Start({binary_, "-a", "127.0.0.1", "-p", std::to_string(port_)}, dir_ / "nats.log",
                     RunAs{})) {
    return Fail("cannot start nats-server");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Looked at before the port: a server that ended early, for instance because the port was
    // taken, is reported at once with its log and not after 30 s.
    if (!server_.Running()) return Fail("nats-server ended at start:\n" + dir_.Read("nats.log"));
    if (Answers(port_)) {
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Without this a later Start() would find the silent process running and return true.
  server_.Stop(SIGKILL, std::chrono::seconds(5));
  return Fail("nats-server did not answer within 30 s");
}

bool ThrowawayNats::Stop() {
  server_.Stop(SIGINT, std::chrono::seconds(10));
  return true;
}

}  // namespace parlowen::testing
