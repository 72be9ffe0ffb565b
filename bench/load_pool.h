// Many client connections driven by a few threads: the load generator's transport.
//
// Each pool thread runs its own asio::io_context; connection `id` lives on thread id % threads for
// its whole life, so the events of one connection are never concurrent with each other, while
// events of different connections run on different threads at once.
//
// A spinning pool (`spin`) reads its ready connections without sleeping: each thread loops over
// asio's ready handlers (connects, logins, closes) without waiting, then over non-blocking reads
// of the connections that are ready, which are taken out of asio's epoll set once their login
// (or connect) completed. No thread sleeps while it owns a connection, so the peer that writes to
// it pays no wake-up; each thread keeps a core busy, so give the pool cores of its own.
#ifndef PARLOWEN_BENCH_LOAD_POOL_H_
#define PARLOWEN_BENCH_LOAD_POOL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::bench {

// What a pool's owner hears. Called on the pool threads (`thread` is 0..threads-1): keep it short
// and thread-safe across connections.
class LoadEvents {
 public:
  virtual ~LoadEvents() = default;
  // The connection is ready: connected (no login) or logged in (its MAXINFO arrived). `login_ns`
  // is the time from sending the login to its MAXINFO (0 without a login).
  virtual void OnReady(int id, int thread, std::int64_t login_ns);
  // The connection failed, was refused (`why` holds the reply) or ended.
  virtual void OnFailed(int id, std::string_view why);
  // A complete message body (without MSG_END) received after the connection became ready.
  virtual void OnFrame(int id, int thread, std::string_view body);
};

class LoadPool {
 public:
  // Room for connection ids 0..max_connections-1; see above for `spin`.
  LoadPool(int threads, int max_connections, LoadEvents& events, bool spin = false);
  ~LoadPool();  // Shutdown()
  LoadPool(const LoadPool&) = delete;
  LoadPool& operator=(const LoadPool&) = delete;

  int threads() const { return static_cast<int>(threads_.size()); }

  // Starts connection `id` to 127.0.0.1:port. With a non-empty `login` frame it is sent once
  // connected and the connection is ready at the MAXINFO reply (refused at a PLAINMSG or
  // ALERTMSG); without one it is ready once connected. A non-empty `source` (a loopback address
  // such as 127.1.0.7) is the local address the connection comes from. Returns at once. An id may
  // be opened again once OnFailed has been called for its previous connection (no event of that
  // one follows).
  void Open(int id, int port, std::string login, const std::string& source = {});

  // Opens ids first..first+count-1, keeping at most `in_flight` of them not yet ready, and waits
  // until every one is ready or failed or `timeout_ms` passed. Returns how many became ready.
  int OpenMany(int first, int count, int port, const std::function<std::string(int)>& login,
               int in_flight, int timeout_ms);

  // Blocking write of all bytes on connection `id`, from any thread (one writer per connection).
  bool Write(int id, std::string_view bytes);

  // Non-blocking write: what the socket takes at once. False when not all of `bytes` was taken
  // (the connection has gone, or its send buffer is full). One writer per connection.
  bool TryWrite(int id, std::string_view bytes);

  // Ends the sending side (the peer reads the end of the stream); reading goes on until the peer
  // closes, which is reported by OnFailed. From any thread.
  void ShutdownSend(int id);
  // The connection stops reading after the read in progress: what the peer sends piles up in the
  // socket buffers. From any thread.
  void StopReading(int id);
  // Closes the connection on its own thread; OnFailed(id, "closed by the load generator") is
  // called there unless the connection had already ended. From any thread.
  void Close(int id);

  std::int64_t ready() const { return ready_.load(); }
  std::int64_t failed() const { return failed_.load(); }

  // Closes every connection and joins the threads. Safe to call twice.
  void Shutdown();

 private:
  struct Conn;
  struct Thread;
  void RunThread(Thread& t);
  void Spin(Thread& t);
  bool ReadSpun(Conn& c);
  void SpinFromNowOn(Conn& c);
  void StartRead(Conn& c);
  void Consume(Conn& c, std::size_t bytes);
  void HandleBody(Conn& c, std::string_view body);
  void Fail(Conn& c, std::string_view why);

  LoadEvents& events_;
  const bool spin_;
  std::vector<std::unique_ptr<Thread>> threads_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::atomic<std::int64_t> ready_{0};
  std::atomic<std::int64_t> failed_{0};
};

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_LOAD_POOL_H_
