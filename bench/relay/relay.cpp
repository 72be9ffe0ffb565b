// parlowen-relay: the reference that parlowen-bench measures the server's fan-out against.
//
// One thread, one epoll set. Every client's input is cut at MSG_END (byte 237); every complete
// frame, MSG_END included, becomes one shared immutable body that is queued by reference on every
// connected client, the sender included. After each turn of the event loop every client with
// queued output gets one gather write (writev) of all its queued bodies; what the socket does not
// take waits for EPOLLOUT. Nothing is parsed, logged or stored: this is the floor of what a
// one-threaded fan-out of framed messages costs on this machine.
//
//   parlowen-relay PORT      listen on 0.0.0.0:PORT (0: any free port); prints "listening PORT"
//
// Runs until it is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kMsgEnd = '\xED';
constexpr std::size_t kMaxQueuedBytes = 1 << 20;  // like the server: a peer that stops reading
constexpr int kMaxIov = 64;

using Body = std::shared_ptr<const std::string>;

struct Client {
  int fd = -1;
  std::size_t index = 0;  // position in Relay::clients_
  std::string input;      // bytes after the last MSG_END
  std::deque<Body> queue;
  std::size_t head_offset = 0;  // bytes of queue.front() already written
  std::size_t queued_bytes = 0;
  bool dirty = false;     // in Relay::dirty_
  bool want_out = false;  // EPOLLOUT registered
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
  void FanOut(const Body& body);
  void Flush(Client& c);
  void SetWantOut(Client& c, bool want);
  void Drop(Client& c);
  void ReleaseDropped();

  int epoll_ = -1;
  int listener_ = -1;
  int port_ = 0;
  std::vector<std::unique_ptr<Client>> by_fd_;
  std::vector<Client*> clients_;
  std::vector<Client*> dirty_;
  std::vector<int> dropped_;  // fds closed at the end of the turn, never inside a callback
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
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(*c);
      if (!c->closing && (events[i].events & EPOLLOUT)) Flush(*c);
    }
    for (Client* c : dirty_) {
      c->dirty = false;
      if (!c->closing) Flush(*c);
    }
    dirty_.clear();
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
    clients_.push_back(c.get());
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    by_fd_[fd] = std::move(c);
  }
}

// One read per readiness event, as one completed read of a server connection.
void Relay::Read(Client& c) {
  char buffer[16384];
  ssize_t got = read(c.fd, buffer, sizeof buffer);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    Drop(c);
    return;
  }
  if (got < 0) return;
  const char* p = buffer;
  const char* end = buffer + got;
  while (const char* cut = static_cast<const char*>(std::memchr(p, kMsgEnd, end - p))) {
    std::string frame;
    frame.reserve(c.input.size() + (cut - p) + 1);
    frame.append(c.input).append(p, cut + 1);
    c.input.clear();
    p = cut + 1;
    FanOut(std::make_shared<const std::string>(std::move(frame)));
  }
  c.input.append(p, end);
}

void Relay::FanOut(const Body& body) {
  std::vector<Client*> over;  // dropped after the loop: Drop() reorders clients_
  for (Client* c : clients_) {
    c->queue.push_back(body);
    c->queued_bytes += body->size();
    if (c->queued_bytes > kMaxQueuedBytes) {
      over.push_back(c);
    } else if (!c->dirty) {
      c->dirty = true;
      dirty_.push_back(c);
    }
  }
  for (Client* c : over) Drop(*c);
}

// One writev of everything queued (up to kMaxIov bodies); the rest waits for EPOLLOUT.
void Relay::Flush(Client& c) {
  while (!c.queue.empty()) {
    iovec iov[kMaxIov];
    int count = 0;
    for (auto it = c.queue.begin(); it != c.queue.end() && count < kMaxIov; ++it, ++count) {
      std::size_t skip = count == 0 ? c.head_offset : 0;
      iov[count].iov_base = const_cast<char*>((*it)->data() + skip);
      iov[count].iov_len = (*it)->size() - skip;
    }
    ssize_t wrote = writev(c.fd, iov, count);
    if (wrote < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      Drop(c);
      return;
    }
    c.queued_bytes -= static_cast<std::size_t>(wrote);
    std::size_t left = static_cast<std::size_t>(wrote);
    while (left > 0) {
      std::size_t rest = c.queue.front()->size() - c.head_offset;
      if (left < rest) {
        c.head_offset += left;
        break;
      }
      left -= rest;
      c.head_offset = 0;
      c.queue.pop_front();
    }
    if (!c.queue.empty() && count < kMaxIov) break;  // the socket took less than offered
  }
  SetWantOut(c, !c.queue.empty());
}

void Relay::SetWantOut(Client& c, bool want) {
  if (c.want_out == want) return;
  c.want_out = want;
  epoll_event ev{};
  ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
  ev.data.fd = c.fd;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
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
