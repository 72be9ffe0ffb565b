// parlowen-relay: the reference that parlowen-bench measures the server's fan-out against.
//
// One thread, one epoll set (edge-triggered, registered once per client: no epoll_ctl after the
// accept). Every client's input is cut at MSG_END (byte 237); every complete frame, MSG_END
// included, is appended once to a shared frame log, and every connected client, the sender
// included, is owed every frame logged after its accept, in order. After each turn of the event
// loop every client that is owed frames gets one gather write (writev) of all of them, one iovec
// per frame (up to IOV_MAX); what the socket does not take waits for its EPOLLOUT edge. A client
// owed more than 1 MiB is dropped, as the server drops a peer that stops reading, and so is one
// that sends 64 KiB without a MSG_END.
//
// Since every client is owed the same frames, a client's output queue is a position in the log:
// fanning a frame out costs no allocation and no work per client, and the log keeps only what the
// slowest client is still owed. Nothing is parsed, logged or stored: this is the floor of what a
// one-threaded fan-out of framed messages costs on this machine.
//
//   parlowen-relay PORT      listen on 0.0.0.0:PORT (0: any free port); prints "listening PORT"
//
// Runs until it is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame_log.h"

namespace {

constexpr char kMsgEnd = '\xED';
constexpr std::uint64_t kMaxQueuedBytes = 1 << 20;  // like the server: a peer that stops reading
constexpr int kMaxIov = IOV_MAX;
constexpr std::size_t kReadSize = 16384;
constexpr std::size_t kMaxInput = 64 * 1024;  // like the server: a frame without MSG_END

struct Client {
  int fd = -1;
  std::size_t index = 0;      // position in Relay::clients_
  std::string input;          // bytes after the last MSG_END
  std::uint64_t next = 0;     // the first frame not yet written whole
  std::uint32_t written = 0;  // bytes of frame `next` already written
  bool blocked = false;       // the last write was short: wait for EPOLLOUT
  bool closing = false;
};

class Relay {
 public:
  bool Listen(int port);
  int port() const { return port_; }
  void Run();

 private:
  void Accept();
  void Read(Client& c);
  void Flush(Client& c);
  void FlushAll();
  void Drop(Client& c);
  void ReleaseDropped();

  int epoll_ = -1;
  int listener_ = -1;
  int port_ = 0;
  parlowen::relay::FrameLog log_;
  std::vector<std::unique_ptr<Client>> by_fd_;
  std::vector<Client*> clients_;
  std::vector<int> dropped_;  // fds closed at the end of the turn, never inside a callback
  std::vector<iovec> iov_ = std::vector<iovec>(kMaxIov);
};

bool Relay::Listen(int port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (listen(listener_, SOMAXCONN) != 0) return false;
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener_;
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev) == 0;
}

void Relay::Run() {
  std::vector<epoll_event> events(1024);
  for (;;) {
    int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener_) {
        Accept();
        continue;
      }
      Client* c = fd < static_cast<int>(by_fd_.size()) ? by_fd_[fd].get() : nullptr;
      if (!c || c->closing) continue;
      if (events[i].events & EPOLLOUT) c->blocked = false;
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(*c);
    }
    FlushAll();
    ReleaseDropped();
  }
}

void Relay::Accept() {
  for (;;) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or out of descriptors: the peer waits in the backlog
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (fd >= static_cast<int>(by_fd_.size())) by_fd_.resize(fd + 1);
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->index = clients_.size();
    c->next = log_.End();
    clients_.push_back(c.get());
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    by_fd_[fd] = std::move(c);
  }
}

// Reads until the socket is drained: a read shorter than asked for takes everything there is,
// and what arrives later raises a new edge.
void Relay::Read(Client& c) {
  char buffer[kReadSize];
  for (;;) {
    ssize_t got = read(c.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      Drop(c);
      return;
    }
    const char* p = buffer;
    const char* end = buffer + got;
    while (const char* cut = static_cast<const char*>(std::memchr(p, kMsgEnd, end - p))) {
      log_.Append(c.input, p, static_cast<std::size_t>(cut + 1 - p));
      c.input.clear();
      p = cut + 1;
    }
    c.input.append(p, end);
    if (c.input.size() > kMaxInput) {
      Drop(c);
      return;
    }
    if (static_cast<std::size_t>(got) < sizeof buffer) return;
  }
}

// Gather writes of every frame the client is owed: one writev, or more when it is owed more than
// kMaxIov frames and the socket takes them all.
void Relay::Flush(Client& c) {
  const std::uint64_t end = log_.End();
  while (c.next < end) {
    int count = 0;
    std::size_t offered = 0;
    for (std::uint64_t f = c.next; f < end && count < kMaxIov; ++f, ++count) {
      const std::uint32_t skip = f == c.next ? c.written : 0;
      iov_[count].iov_base = const_cast<char*>(log_.BytesAt(log_.OffsetOf(f) + skip));
      iov_[count].iov_len = log_.SizeOf(f) - skip;
      offered += iov_[count].iov_len;
    }
    const ssize_t wrote = writev(c.fd, iov_.data(), count);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      if (errno == EAGAIN) {
        c.blocked = true;
      } else {
        Drop(c);
      }
      return;
    }
    for (std::size_t left = static_cast<std::size_t>(wrote); left > 0;) {
      const std::size_t rest = log_.SizeOf(c.next) - c.written;
      if (left < rest) {
        c.written += static_cast<std::uint32_t>(left);
        break;
      }
      left -= rest;
      c.written = 0;
      ++c.next;
    }
    if (static_cast<std::size_t>(wrote) < offered) {
      c.blocked = true;  // the send buffer is full; its EPOLLOUT edge comes when it drains
      return;
    }
  }
}

// The end of a turn: every client that is owed frames and may write gets its one write; a client
// owed too much is dropped; the log forgets what no client is owed any more.
void Relay::FlushAll() {
  const std::uint64_t end = log_.End();
  std::uint64_t slowest = end;
  for (std::size_t i = 0; i < clients_.size();) {
    Client* c = clients_[i];
    if (c->next < end && !c->blocked) Flush(*c);
    if (!c->closing && c->next < end &&
        log_.EndOffset() - log_.OffsetOf(c->next) - c->written > kMaxQueuedBytes) {
      Drop(*c);
    }
    if (c->closing) continue;  // Drop() moved the last client to position i
    slowest = std::min(slowest, c->next);
    ++i;
  }
  log_.ReleaseBefore(slowest);
}

void Relay::Drop(Client& c) {
  if (c.closing) return;
  c.closing = true;
  Client* last = clients_.back();
  clients_[c.index] = last;
  last->index = c.index;
  clients_.pop_back();
  dropped_.push_back(c.fd);
}

void Relay::ReleaseDropped() {
  for (int fd : dropped_) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    by_fd_[fd].reset();
  }
  dropped_.clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  Relay relay;
  if (!relay.Listen(std::atoi(argv[1]))) {
    std::fprintf(stderr, "parlowen-relay: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("listening %d\n", relay.port());
  std::fflush(stdout);
  relay.Run();
}
