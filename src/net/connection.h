#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "net/transport.h"

// The record the network keeps for one connection (network.cpp), apart so that its size can be
// read at a glance: every placed connection costs this record, the reactor's entry for its socket,
// and nothing else until it sends or drains. Server thread only.
namespace parlowen::net_detail {

// Sockets bound to the io_context itself rather than to a type-erased executor: the socket and
// every operation on it are less than half the size.
using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

// Room for the one readiness wait that a connection keeps armed, so that arming it allocates
// nothing. A second wait at the same time (never made) or a larger operation falls back to the
// heap. Asio frees an operation's memory before it calls the handler, so the handler may arm the
// next wait into the same room.
class WaitMemory {
 public:
  WaitMemory() = default;
  WaitMemory(const WaitMemory&) = delete;
  WaitMemory& operator=(const WaitMemory&) = delete;

  void* Allocate(std::size_t size) {
    if (!used_ && size <= sizeof(storage_)) {
      used_ = true;
      return storage_;
    }
    return ::operator new(size);
  }
  void Deallocate(void* p) {
    if (p == storage_) {
      used_ = false;
    } else {
      ::operator delete(p);
    }
  }

 private:
  // A readiness wait on a Socket with a handler of two pointers takes 96 bytes.
  alignas(std::max_align_t) unsigned char storage_[96];
  bool used_ = false;
};

// The allocator that Asio uses for a wait bound to a WaitMemory (asio::bind_allocator).
template <typename T>
struct WaitAllocator {
  using value_type = T;
  explicit WaitAllocator(WaitMemory* m) noexcept : memory(m) {}
  template <typename U>
  WaitAllocator(const WaitAllocator<U>& other) noexcept : memory(other.memory) {}
  T* allocate(std::size_t n) { return static_cast<T*>(memory->Allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { memory->Deallocate(p); }
  template <typename U>
  bool operator==(const WaitAllocator<U>& other) const noexcept {
    return memory == other.memory;
  }
  WaitMemory* memory;
};

// Output: `writing` is the gather write in progress (bodies before `head` are written, and
// `head_offset` bytes of writing[head]); `queued` waits behind it and becomes the next write.
// `unsent` counts every body of both until it is wholly written.
//
// Layout: a fan-out queues one body on every receiver, and by the next body the kernel's send
// path has pushed most records out of the cache, so what Send and the turn's flush read of a
// record sits in its first cache line; the rest is read when a connection opens, reads or ends.
struct alignas(64) Connection {
  explicit Connection(Socket s) : socket(std::move(s)) {}

  // Read by every Send and by the turn's flush.
  std::vector<Bytes> queued;
  std::size_t unsent = 0;
  Bytes whole;          // the one body let past the cap, until it has been written
  int outstanding = 0;  // operations and posted flushes that still refer to this object
  int slot = 0;         // 0 once it has left its element
  bool closed = false;
  bool discard = false;  // past its output limit: nothing more is written
  bool write_active = false;
  bool flush_scheduled = false;
  bool reported = false;  // its end has been reported; nothing more is read or reported
  bool draining = false;  // left its element; flushing, then lingering until the peer closes

  // Read by the gather sends.
  Socket socket;
  std::vector<Bytes> writing;
  std::size_t head = 0;
  std::size_t head_offset = 0;

  std::unique_ptr<asio::steady_timer> deadline;  // only while draining
  std::list<Connection*>::iterator drain_entry;  // its place in the draining list while draining
  WaitMemory read_wait;
  std::uint32_t address = 0;   // the peer's IPv4 address, when has_address
  std::uint32_t released = 0;  // its number while released (Transport::Release), else 0
  bool has_address = false;
  bool reading = false;
  bool paused = false;  // PauseReading: no read is armed until ResumeReading
};

// Output cap (network.cpp): a connection's unsent bytes may reach kMaxUnsentOutput; one body that
// does not fit goes in whole all the same, up to kMaxSingleBody, when nothing else waits behind
// the write in progress and no such body is unsent yet.
inline constexpr std::size_t kMaxUnsentOutput = std::size_t{1} << 20;
inline constexpr std::size_t kMaxSingleBody = std::size_t{16} << 20;
// Bodies offered to the socket in one gather send.
inline constexpr std::size_t kMaxGather = 64;

// Queues the body behind the write in progress when the cap lets it in; false, and nothing
// queued, when it does not fit. Inline: a fan-out calls it once per receiver, and a body nearly
// always fits under the cap with nothing let past it.
bool QueueBeyondCap(Connection& c, const Bytes& body);
inline bool QueueOutput(Connection& c, const Bytes& body) {
  const std::size_t size = body->size();
  if (c.whole || c.unsent > kMaxUnsentOutput || size > kMaxUnsentOutput - c.unsent) {
    return QueueBeyondCap(c, body);
  }
  c.unsent += size;
  c.queued.push_back(body);
  return true;
}
// Drops every body waiting behind the write in progress; they no longer count as unsent.
void DropQueued(Connection& c);
// Makes the queued bodies the write in progress; false when none is queued. No write may be in
// progress.
bool BeginWrite(Connection& c);

enum class SendProgress {
  kAllSent,     // the write in progress is wholly written
  kSocketFull,  // the socket took less than it was offered: the rest waits for it
  kFailed,      // a socket error, set in `error`
};
// Sends what the non-blocking socket takes of the write in progress, without waiting, in gather
// sends of up to kMaxGather bodies. Bodies wholly written stop counting as unsent.
SendProgress SendSome(Connection& c, std::error_code& error);
// Ends the write in progress: what it left unsent no longer counts, and its bodies are released.
void EndWrite(Connection& c);

}  // namespace parlowen::net_detail
