/*
 * Runs many loopback client connections on a few threads and reports what happens to them through
 * LoadEvents. Open assigns a connection to a thread by its id; connecting, login and reading then
 * run there. Incoming bytes pass through Consume, which cuts them into messages, to HandleBody,
 * which decides when the connection is ready. In a spinning pool a ready connection leaves asio
 * and Spin polls it. Writes bypass asio and go straight to the descriptor from the calling thread.
 * Shutdown joins the threads before the connections are freed.
 */
#include "load_pool.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

#include "latency.h"
#include "wire/frame.h"

namespace parlowen::bench {
namespace {

constexpr std::size_t kReadBuffer = 4096;

std::string_view WordOf(std::string_view body) {
  return body.substr(0, body.find('\0'));
}

}  // namespace

void LoadEvents::OnReady(int, int, std::int64_t) {}
void LoadEvents::OnFailed(int, std::string_view) {}
void LoadEvents::OnFrame(int, int, std::string_view) {}

struct LoadPool::Thread {
  asio::io_context io{1};
  // Keeps run() from returning, and poll() from stopping the context, while no connection has work
  // pending.
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
  std::thread runner;
  std::vector<Conn*> spun;  // a spinning pool's ready connections, read by Spin()
};

// One connection, handled on its own thread once opened; other threads reach it through the
// atomics stop_reading and fd.
struct LoadPool::Conn {
  explicit Conn(asio::io_context& io) : socket(io) {}
  ~Conn() {
    if (spun && fd.load() >= 0) ::close(fd.load());  // released by asio: closed here
  }
  asio::ip::tcp::socket socket;
  int id = 0;
  int thread = 0;
  std::string login;
  std::int64_t login_sent_ns = 0;
  bool ready = false;
  bool ended = false;
  std::atomic<bool> stop_reading{false};
  std::atomic<int> fd{-1};
  bool spun = false;           // taken out of asio, read by the thread's Spin()
  std::size_t spun_index = 0;  // position in Thread::spun
  std::string partial;
  std::unique_ptr<char[]> buffer{new char[kReadBuffer]};
};

LoadPool::LoadPool(int threads, int max_connections, LoadEvents& events, bool spin)
    : events_(events), spin_(spin), conns_(static_cast<std::size_t>(max_connections)) {
  for (int i = 0; i < threads; ++i) threads_.push_back(std::make_unique<Thread>());
  for (auto& t : threads_) t->runner = std::thread([this, t = t.get()] { RunThread(*t); });
}

void LoadPool::RunThread(Thread& t) {
  if (spin_) {
    Spin(t);
  } else {
    t.io.run();
  }
}

// Until the pool shuts down: asio's ready handlers, then one non-blocking read of every spun
// connection. A turn that read nothing yields the core to whatever else may run on it.
void LoadPool::Spin(Thread& t) {
  while (!t.io.stopped()) {
    t.io.poll();
    bool got = false;
    for (std::size_t i = 0; i < t.spun.size();) {
      Conn* c = t.spun[i];
      got |= ReadSpun(*c);
      // If A fails in [A, B, C], C takes its place and the list becomes [C, B]; i stays at 0 so
      // that C is still read in this turn.
      if (i < t.spun.size() && t.spun[i] == c) ++i;  // else Fail() moved the last one here
    }
    if (!got) sched_yield();
  }
}

// One non-blocking read of a spun connection; true when it read something or ended.
bool LoadPool::ReadSpun(Conn& c) {
  if (c.stop_reading.load()) return false;
  const ssize_t n = recv(c.fd.load(), c.buffer.get(), kReadBuffer, MSG_DONTWAIT);
  if (n > 0) {
    Consume(c, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  Fail(c, n == 0 ? "end of file" : std::strerror(errno));
  return true;
}

// Must run on the connection's own thread, since the spun list has no lock.
void LoadPool::SpinFromNowOn(Conn& c) {
  Thread& t = *threads_[static_cast<std::size_t>(c.thread)];
  asio::error_code ignored;
  c.fd.store(c.socket.release(ignored));  // out of asio's epoll set: nobody waits on it
  c.spun = true;
  c.spun_index = t.spun.size();
  t.spun.push_back(&c);
}

LoadPool::~LoadPool() {
  Shutdown();
}

// All contexts are stopped before the first join, so the threads wind down together. A second call
// finds nothing to join. A pool thread must not call this, as it would wait for itself.
void LoadPool::Shutdown() {
  for (auto& t : threads_) t->io.stop();
  for (auto& t : threads_) {
    if (t->runner.joinable()) t->runner.join();
  }
  conns_.clear();  // the sockets close here, with no handler left to run
}

void LoadPool::Open(int id, int port, std::string login, const std::string& source) {
  // An id keeps its thread, so a reused slot's old connection is freed on the thread that ran its
  // handlers.
  const int thread = id % threads();
  auto conn = std::make_unique<Conn>(threads_[thread]->io);
  Conn* c = conn.get();
  c->id = id;
  c->thread = thread;
  c->login = std::move(login);
  std::unique_ptr<Conn>& slot = conns_[static_cast<std::size_t>(id)];
  if (slot) {
    // The previous connection has ended (its socket is closed and its cancelled handlers are
    // queued on this thread already): it is freed after them, or with the queue at the end.
    asio::post(threads_[thread]->io, [old = std::move(slot)]() mutable { old.reset(); });
  }
  slot = std::move(conn);
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(port));
  if (!source.empty()) {
    asio::error_code error;
    c->socket.open(asio::ip::tcp::v4(), error);
    if (!error) {
      c->socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4(source, error), 0), error);
    }
    if (error) return Fail(*c, "bind " + source + ": " + error.message());
  }
  c->socket.async_connect(endpoint, [this, c](const asio::error_code& error) {
    if (error) return Fail(*c, "connect: " + error.message());
    asio::error_code ignored;
    c->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    c->fd.store(c->socket.native_handle());
    if (c->login.empty()) {
      c->ready = true;
      ++ready_;
      events_.OnReady(c->id, c->thread, 0);
    } else {
      c->login_sent_ns = NowNs();
      // The write refers to c->login without copying it, so the string must stay unchanged until
      // the write ends.
      asio::async_write(c->socket, asio::buffer(c->login),
                        [this, c](const asio::error_code& e, std::size_t) {
                          // Leaving asio cancels a login write that is still pending; with spun
                          // set, that error is expected and no failure.
                          if (e && !c->spun) Fail(*c, "login write: " + e.message());
                        });
    }
    if (spin_ && c->ready) return SpinFromNowOn(*c);
    StartRead(*c);
  });
}

int LoadPool::OpenMany(int first, int count, int port, const std::function<std::string(int)>& login,
                       int in_flight, int timeout_ms) {
  const std::int64_t ready0 = ready_.load();
  const std::int64_t failed0 = failed_.load();
  const std::int64_t deadline = NowNs() + std::int64_t{timeout_ms} * 1000000;
  // Counts the connections settled pool-wide since entry, so other opens should not run alongside.
  // With in_flight at 256, the 257th open waits until one has become ready or failed.
  auto done = [&] { return (ready_.load() - ready0) + (failed_.load() - failed0); };
  for (int i = 0; i < count; ++i) {
    while (i - done() >= in_flight && NowNs() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    Open(first + i, port, login(first + i));
  }
  while (done() < count && NowNs() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return static_cast<int>(ready_.load() - ready0);
}

void LoadPool::StartRead(Conn& c) {
  c.socket.async_read_some(asio::buffer(c.buffer.get(), kReadBuffer),
                           [this, &c](const asio::error_code& error, std::size_t bytes) {
                             if (error) return Fail(c, error.message());
                             Consume(c, bytes);
                             if (c.ended) return;
                             if (spin_ && c.ready) return SpinFromNowOn(c);
                             if (!c.stop_reading.load()) StartRead(c);
                           });
}

void LoadPool::Consume(Conn& c, std::size_t bytes) {
  const char* p = c.buffer.get();
  const char* end = p + bytes;
  while (p < end && !c.ended) {
    const char* cut = static_cast<const char*>(std::memchr(p, MSG_END, end - p));
    if (!cut) {
      // Reads of "AB" and then "C", MSG_END, "DE" store "AB", hand on "ABC" and leave "DE" for the
      // next read.
      c.partial.append(p, end);
      return;
    }
    if (c.partial.empty()) {
      HandleBody(c, std::string_view(p, cut - p));
    } else {
      c.partial.append(p, cut);
      HandleBody(c, c.partial);
      c.partial.clear();
    }
    p = cut + 1;
  }
}

// body points into the read buffer or partial, so OnFrame has to copy what it keeps. Before the
// connection is ready, words other than these three are skipped.
void LoadPool::HandleBody(Conn& c, std::string_view body) {
  if (c.ready) return events_.OnFrame(c.id, c.thread, body);
  std::string_view word = WordOf(body);
  if (word == "MAXINFO") {
    c.ready = true;
    ++ready_;
    events_.OnReady(c.id, c.thread, NowNs() - c.login_sent_ns);
  } else if (word == "PLAINMSG" || word == "ALERTMSG") {
    std::string why(body);
    for (char& ch : why) {
      if (ch == '\0') ch = '|';
    }
    Fail(c, "refused: " + why);
  }
}

void LoadPool::Fail(Conn& c, std::string_view why) {
  // Closing the socket cancels a pending read, whose handler calls Fail again; this keeps the end
  // from being reported twice.
  if (c.ended) return;
  c.ended = true;
  // A connection that was ready is already counted in ready_; counting it here too would make
  // OpenMany stop waiting too early.
  if (!c.ready) ++failed_;
  events_.OnFailed(c.id, why);
  if (c.spun) {
    std::vector<Conn*>& spun = threads_[static_cast<std::size_t>(c.thread)]->spun;
    // The last entry fills the gap, so its stored index must follow. If c is itself the last, both
    // assignments change nothing and pop_back removes it.
    spun[c.spun_index] = spun.back();
    spun[c.spun_index]->spun_index = c.spun_index;
    spun.pop_back();
    ::close(c.fd.exchange(-1));
    return;
  }
  asio::error_code ignored;
  c.socket.close(ignored);
  c.fd.store(-1);
}

// Blocks until the kernel has taken all bytes or the connection fails. One send may take just a
// part, so two threads must not write to the same id at once.
bool LoadPool::Write(int id, std::string_view bytes) {
  Conn* c = conns_[static_cast<std::size_t>(id)].get();
  int fd = c ? c->fd.load() : -1;
  while (fd >= 0 && !bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return bytes.empty();
}

// Gives up when the kernel's buffer is full, perhaps midway: if 60 of 100 bytes were taken, it
// returns false with those 60 already sent.
bool LoadPool::TryWrite(int id, std::string_view bytes) {
  Conn* c = conns_[static_cast<std::size_t>(id)].get();
  const int fd = c ? c->fd.load() : -1;
  while (fd >= 0 && !bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return bytes.empty();
}

void LoadPool::ShutdownSend(int id) {
  Conn* c = conns_[static_cast<std::size_t>(id)].get();
  const int fd = c ? c->fd.load() : -1;
  if (fd >= 0) shutdown(fd, SHUT_WR);
}

// A read already pending in asio still delivers its bytes; after that no new one is started.
void LoadPool::StopReading(int id) {
  if (Conn* c = conns_[static_cast<std::size_t>(id)].get()) c->stop_reading.store(true);
}

void LoadPool::Close(int id) {
  Conn* c = conns_[static_cast<std::size_t>(id)].get();
  if (!c) return;
  // Fail changes state that belongs to the connection's thread, so it is queued there. OnFailed
  // follows later, or not at all if the connection had already ended.
  asio::post(threads_[static_cast<std::size_t>(c->thread)]->io,
             [this, c] { Fail(*c, "closed by the load generator"); });
}

}  // namespace parlowen::bench
