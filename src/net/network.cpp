#include "net/network.h"

#include <algorithm>
#include <asio/bind_allocator.hpp>
#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/posix_file.h"
#include "net/connection.h"
#include "net/free_slots.h"

// Lifetime: the element table (one entry per slot, made once) points at the slot's Connection,
// a heap object made when a connection is placed and deleted when it has been closed and no
// operation refers to it any more (`outstanding`). A connection closed inside one of its own
// completions is therefore never freed under that completion's feet. A connection closed with a
// flush leaves its element at once (the slot is free for the next peer) and finishes on its own.
// A connection that ends on its own (peer gone, socket error, output cap) is reported once and
// keeps its element until the receiver of the events closes it.
//
// Reading: each connection has one readiness wait in flight, in memory of its own record; when it
// completes, one non-blocking read into the network's single read buffer is one delivery for
// ReceiveData. No connection owns a read buffer, so an idle connection costs only its socket and
// its record (net/connection.h).
//
// Descriptors: with a limit set, every socket of the network is counted (placed, ended and
// draining connections) beside the descriptors open when listening began, and the listener takes a
// connection only while the reserve for files stays free. Draining connections are kept in the
// order they began to drain, so the oldest can be closed first when they pass their bound or their
// descriptors are needed.
//
// Writing: Send queues a shared body and marks the connection; once per event-loop turn every
// marked connection starts one gather write of all its queued bodies (at most one write in flight
// per connection; what is queued meanwhile goes out in the next one). A write is made at once, by
// a non-blocking gather send of up to kMaxGather bodies at a time; only when the socket takes less
// than it is offered does the write wait for the socket to become writable, and go on then.
//
// Output cap (net/connection.h holds the figures): a connection's unsent bytes may reach
// kMaxUnsentOutput; a peer that lets more pile up does not read and is closed. One body that does
// not fit goes in whole all the same, up to kMaxSingleBody, when nothing else waits behind the
// write in flight and no such body is unsent yet, so that one large reply (a games list, a ban
// list) is answered instead of closing the peer that asked for it. Until it is written the cap
// counts only the other bytes, so the chat that follows it reaches a peer that reads.
namespace parlowen {
namespace {

using asio::ip::tcp;

constexpr std::size_t kReadBufferSize = 64 * 1024;
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

using net_detail::BeginWrite;
using net_detail::Connection;
using net_detail::DropQueued;
using net_detail::EndWrite;
using net_detail::QueueOutput;
using net_detail::SendProgress;
using net_detail::SendSome;
using net_detail::Socket;
using net_detail::WaitAllocator;

bool IsPeerGone(const std::error_code& error) {
  return error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::broken_pipe || error == asio::error::connection_aborted;
}

// Descriptors open in this process now; 0 when they cannot be counted.
std::uint64_t OpenDescriptors() {
  std::error_code error;
  std::uint64_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  // The listing's own descriptor is counted too.
  return error || count == 0 ? 0 : count - 1;
}

}  // namespace

class Network::Impl {
 public:
  explicit Impl(asio::io_context& io) : io_(io), acceptor_(io_), accept_retry_(io_) {}
  void SetEvents(TransportEvents& events) { events_ = &events; }
  ~Impl();

  struct Element {
    Connection* conn = nullptr;
    std::uint64_t generation = 0;
  };

  Element* ElementAt(int slot) {
    return slot >= 1 && static_cast<std::size_t>(slot) < elements_.size()
               ? &elements_[static_cast<std::size_t>(slot)]
               : nullptr;
  }
  const Element* ElementAt(int slot) const { return const_cast<Impl*>(this)->ElementAt(slot); }
  Connection* Live(int slot) const {
    const Element* e = ElementAt(slot);
    return e != nullptr && e->conn != nullptr && !e->conn->closed ? e->conn : nullptr;
  }

  void SetDescriptorLimit(std::uint64_t limit) { descriptor_limit_ = limit; }
  std::uint64_t ConnectionRoom() const;
  void CreateElements(int count);
  Status Listen(const std::string& address, std::uint16_t port);
  void CloseListener();
  // Inline into Network::Send: a fan-out calls it once per receiver.
  [[gnu::always_inline]] inline void Send(int slot, const Bytes& bytes);
  void CloseElement(int slot, bool flush);
  std::uint32_t Release(int slot);
  void CloseReleased(std::uint32_t released, bool flush);
  void PauseReading(int slot);
  void ResumeReading(int slot);

  asio::ip::tcp::acceptor& acceptor() { return acceptor_; }

 private:
  void StartAccept();
  // True when a connection may be accepted now; makes room by closing draining connections first.
  bool RoomToAccept();
  void RetryAcceptSoon();
  void Place(int slot, Socket socket);
  void OnAccept(const std::error_code& error, Socket socket);
  void Detach(Connection* c);
  // Drops one reference; true when the connection is closed (and then freed once unreferenced).
  bool Unref(Connection* c);
  void CloseNow(Connection* c);
  void Fail(Connection* c, const std::error_code& error);
  void ArmRead(Connection* c);
  void OnReadable(Connection* c, const std::error_code& error);
  // Inline on purpose: out of line, the compiler sees a call without effects and drops it.
  [[gnu::always_inline]] void PrefetchAhead(int slot) {
    // A fan-out sends to its receivers in ascending slot order, and each new connection takes the
    // lowest free slot, so the receivers of the next few sends are nearly always the next slots.
    // Their records are fetched now, and the ends of their queues once the records are there.
    constexpr int kRecordsAhead = 4;
    constexpr int kQueuesAhead = 2;
    if (const Element* e = ElementAt(slot + kRecordsAhead); e != nullptr && e->conn != nullptr) {
      __builtin_prefetch(e->conn);
    }
    if (const Element* e = ElementAt(slot + kQueuesAhead); e != nullptr && e->conn != nullptr) {
      const std::vector<Bytes>& queued = e->conn->queued;
      if (queued.size() < queued.capacity()) __builtin_prefetch(queued.data() + queued.size(), 1);
    }
  }
  // The cold end of Send: the connection's output passed its cap.
  void Overflow(Connection* c);
  void ScheduleFlush(Connection* c);
  void FlushMarked();
  void StartWrite(Connection* c);
  // Sends what the socket takes of the write in progress without waiting; finishes the write when
  // all of it is out, and otherwise waits until the socket is writable again.
  void WriteSome(Connection* c);
  void AwaitWritable(Connection* c);
  void FinishWrite(Connection* c, const std::error_code& error);
  void BeginDrain(Connection* c);
  void Linger(Connection* c);

  TransportEvents* events_ = nullptr;
  asio::io_context& io_;
  tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  bool accept_pending_ = false;
  bool accept_waiting_ = false;  // short of descriptors: the next socket closed accepts again
  std::uint64_t descriptor_limit_ = 0;
  std::uint64_t baseline_descriptors_ = 0;    // open when listening began
  std::uint64_t open_sockets_ = 0;            // the connections' sockets not yet closed
  std::list<Connection*> draining_;           // oldest first
  std::vector<Element> elements_;             // index 0 unused: element 0 is the acceptor
  FreeSlots free_;                            // the lowest free slot takes the next connection
  std::unordered_set<Connection*> detached_;  // left their element, not yet freed
  std::unordered_map<std::uint32_t, Connection*> released_;  // Release: by number
  std::uint32_t last_released_ = 0;
  std::vector<Connection*> marked_;  // waiting for this turn's writes
  std::vector<Connection*> marked_spare_;
  bool flush_posted_ = false;
  std::vector<char> read_buffer_ = std::vector<char>(kReadBufferSize);
};

Network::Impl::~Impl() {
  std::error_code ignored;
  acceptor_.close(ignored);
  // A connection's waits live in its own record and are given back when the io_context destroys
  // them, after this: the records go to the io_context too, in a handler queued behind those waits
  // (handlers are destroyed in order), so each record outlives the memory it lends.
  std::vector<std::unique_ptr<Connection>> records;
  for (Element& e : elements_) {
    if (e.conn != nullptr) records.emplace_back(e.conn);
  }
  for (Connection* c : detached_) records.emplace_back(c);
  for (const auto& c : records) c->socket.close(ignored);
  if (!records.empty()) asio::post(io_, [records = std::move(records)] {});
}

void Network::Impl::CreateElements(int count) {
  if (!elements_.empty() || count < 1) return;
  elements_.resize(static_cast<std::size_t>(count) + 1);
  free_.Create(count);
}

Status Network::Impl::Listen(const std::string& address, std::uint16_t port) {
  std::error_code error;
  const auto ip = asio::ip::make_address_v4(address, error);
  if (error) return Status::Error("cannot listen: \"" + address + "\" is not an IPv4 address");
  const tcp::endpoint endpoint(ip, port);
  const auto fail = [&](const char* what) {
    std::error_code ignored;
    acceptor_.close(ignored);
    return Status::Error(std::string("cannot listen on port ") + std::to_string(port) + ": " +
                         what + ": " + error.message());
  };
  acceptor_.open(endpoint.protocol(), error);
  if (error) return fail("open");
  acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (error) return fail("option");
  acceptor_.bind(endpoint, error);
  if (error) return fail("bind");
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail("listen");
  baseline_descriptors_ = OpenDescriptors();
  // Room in the descriptor table for every slot, as many connections again released to finish
  // their saves, the draining ones and the files, under the limit: the table then never grows
  // while connections come.
  const std::uint64_t slots = elements_.empty() ? 0 : elements_.size() - 1;
  const std::uint64_t most =
      baseline_descriptors_ + kFileDescriptorReserve + 2 * slots + kMaxDrainingConnections;
  ReserveDescriptorTable(acceptor_.native_handle(),
                         descriptor_limit_ == 0 ? most : std::min(most, descriptor_limit_));
  StartAccept();
  return Status::Ok();
}

void Network::Impl::CloseListener() {
  accept_retry_.cancel();
  std::error_code ignored;
  acceptor_.close(ignored);
}

std::uint64_t Network::Impl::ConnectionRoom() const {
  const std::uint64_t kept = baseline_descriptors_ + kFileDescriptorReserve;
  return descriptor_limit_ > kept ? descriptor_limit_ - kept : 0;
}

bool Network::Impl::RoomToAccept() {
  if (descriptor_limit_ == 0) return true;
  // One descriptor more must still leave the reserve free.
  while (open_sockets_ >= ConnectionRoom() && !draining_.empty()) CloseNow(draining_.front());
  return open_sockets_ < ConnectionRoom();
}

void Network::Impl::RetryAcceptSoon() {
  accept_retry_.expires_after(kAcceptRetryDelay);
  accept_retry_.async_wait([this](const std::error_code& e) {
    if (!e && acceptor_.is_open()) StartAccept();
  });
}

void Network::Impl::StartAccept() {
  accept_waiting_ = false;
  if (!acceptor_.is_open() || accept_pending_) return;
  if (!RoomToAccept()) {
    // Short of descriptors: the next socket that closes (or a moment, should the shortage lie
    // outside the network) lets the listener go on.
    accept_waiting_ = true;
    RetryAcceptSoon();
    return;
  }
  accept_pending_ = true;
  acceptor_.async_accept(io_.get_executor(), [this](const std::error_code& error, Socket socket) {
    OnAccept(error, std::move(socket));
  });
}

void Network::Impl::OnAccept(const std::error_code& error, Socket socket) {
  accept_pending_ = false;
  if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (error) {
    // Out of descriptors and the like: report, then try again shortly instead of spinning.
    events_->OnEnded(0, TransportEnd::kFailed, error.value(), error.message());
    RetryAcceptSoon();
    return;
  }
  const int slot = free_.Lowest();
  if (slot == 0) {
    // No free slot: closed at once, so it never waits in the backlog.
    std::error_code ignored;
    socket.close(ignored);
  } else {
    Place(slot, std::move(socket));
    events_->OnConnected(slot);
  }
  StartAccept();
}

void Network::Impl::Place(int slot, Socket socket) {
  Element* e = ElementAt(slot);
  auto* c = new Connection(std::move(socket));
  std::error_code error;
  c->socket.non_blocking(true, error);
  c->socket.set_option(tcp::no_delay(true), error);
  const tcp::endpoint peer = c->socket.remote_endpoint(error);
  // A peer that has already gone has no address; its first read reports the end.
  if (!error && peer.address().is_v4()) {
    c->address = peer.address().to_v4().to_uint();
    c->has_address = true;
  }
  c->slot = slot;
  ++open_sockets_;
  e->conn = c;
  ++e->generation;
  free_.Set(slot, false);
  ArmRead(c);
}

void Network::Impl::Detach(Connection* c) {
  if (c->slot == 0) return;
  elements_[static_cast<std::size_t>(c->slot)].conn = nullptr;
  free_.Set(c->slot, true);
  c->slot = 0;
  detached_.insert(c);
}

bool Network::Impl::Unref(Connection* c) {
  --c->outstanding;
  if (!c->closed) return false;
  if (c->outstanding == 0) {
    detached_.erase(c);
    delete c;
  }
  return true;
}

void Network::Impl::CloseNow(Connection* c) {
  if (c->closed) return;
  Detach(c);
  c->closed = true;
  if (c->draining) draining_.erase(c->drain_entry);
  if (c->released != 0) {
    released_.erase(c->released);
    c->released = 0;
  }
  std::error_code ignored;
  c->socket.close(ignored);
  --open_sockets_;
  if (c->deadline) c->deadline->cancel();
  c->queued.clear();
  if (c->outstanding == 0) {
    detached_.erase(c);
    delete c;
  }
  if (accept_waiting_) {
    accept_retry_.cancel();
    StartAccept();
  }
}

void Network::Impl::Fail(Connection* c, const std::error_code& error) {
  if (c->slot == 0) {
    // A released connection whose peer has gone stays until it is closed: it is read no more.
    if (c->released != 0) {
      c->reported = true;
      return;
    }
    CloseNow(c);
    return;
  }
  if (c->reported) return;
  // Reported once; the element stays taken until the receiver closes it.
  c->reported = true;
  if (IsPeerGone(error)) {
    events_->OnEnded(c->slot, TransportEnd::kPeerClosed, 0, {});
  } else {
    events_->OnEnded(c->slot, TransportEnd::kFailed, error.value(), error.message());
  }
}

void Network::Impl::ArmRead(Connection* c) {
  if (c->reading || c->closed || c->paused || c->reported) return;
  c->reading = true;
  ++c->outstanding;
  c->socket.async_wait(
      Socket::wait_read,
      asio::bind_allocator(WaitAllocator<void>(&c->read_wait),
                           [this, c](const std::error_code& error) { OnReadable(c, error); }));
}

void Network::Impl::OnReadable(Connection* c, const std::error_code& error) {
  c->reading = false;
  if (Unref(c)) return;
  if (error) {
    Fail(c, error);
    return;
  }
  std::error_code read_error;
  const std::size_t n = c->socket.read_some(asio::buffer(read_buffer_), read_error);
  if (read_error == asio::error::would_block || read_error == asio::error::try_again) {
    ArmRead(c);
    return;
  }
  if (read_error) {
    Fail(c, read_error);
    return;
  }
  if (c->draining || c->released != 0) {  // what a closed slot's peer sends is dropped
    ArmRead(c);
    return;
  }
  ++c->outstanding;  // the delivery may close the connection; keep the object until it returns
  events_->OnDelivered(c->slot, std::string_view(read_buffer_.data(), n));
  if (Unref(c)) return;
  if (c->slot != 0) ArmRead(c);
}

void Network::Impl::Send(int slot, const Bytes& bytes) {
  PrefetchAhead(slot);
  Connection* c = Live(slot);
  if (c == nullptr || c->discard || !bytes || bytes->empty()) return;
  if (!QueueOutput(*c, bytes)) {
    Overflow(c);
    return;
  }
  if (!c->flush_scheduled && !c->write_active) ScheduleFlush(c);
}

void Network::Impl::Overflow(Connection* c) {
  // The peer does not read: drop what waits; the slot is closed (at once) by the receiver.
  c->discard = true;
  DropQueued(*c);
  if (!c->reported) {
    c->reported = true;
    events_->OnEnded(c->slot, TransportEnd::kOverflow, 0, {});
  }
}

void Network::Impl::ScheduleFlush(Connection* c) {
  if (c->flush_scheduled || c->write_active) return;
  c->flush_scheduled = true;
  ++c->outstanding;
  marked_.push_back(c);
  if (!flush_posted_) {
    flush_posted_ = true;
    asio::post(io_, [this] { FlushMarked(); });
  }
}

void Network::Impl::FlushMarked() {
  flush_posted_ = false;
  std::swap(marked_, marked_spare_);
  const std::size_t count = marked_spare_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Connection* c = marked_spare_[i];
    // The previous connection's send has pushed the next record out of the cache; fetching it
    // now overlaps with this connection's send.
    if (i + 1 < count) {
      __builtin_prefetch(marked_spare_[i + 1]);
      __builtin_prefetch(&marked_spare_[i + 1]->socket);
    }
    c->flush_scheduled = false;
    if (Unref(c)) continue;
    StartWrite(c);
  }
  marked_spare_.clear();
}

void Network::Impl::StartWrite(Connection* c) {
  if (c->write_active || c->closed) return;
  if (c->discard || !BeginWrite(*c)) {
    if (c->draining) Linger(c);
    return;
  }
  c->write_active = true;
  WriteSome(c);
}

void Network::Impl::WriteSome(Connection* c) {
  std::error_code error;
  if (SendSome(*c, error) == SendProgress::kSocketFull) {
    AwaitWritable(c);
  } else {
    FinishWrite(c, error);  // all sent, or failed with `error`
  }
}

void Network::Impl::AwaitWritable(Connection* c) {
  ++c->outstanding;
  c->socket.async_wait(Socket::wait_write, [this, c](const std::error_code& error) {
    if (Unref(c)) return;
    if (error) {
      FinishWrite(c, error);
    } else {
      WriteSome(c);
    }
  });
}

void Network::Impl::FinishWrite(Connection* c, const std::error_code& error) {
  c->write_active = false;
  EndWrite(*c);
  if (error) {
    Fail(c, error);
    return;
  }
  StartWrite(c);
}

void Network::Impl::CloseElement(int slot, bool flush) {
  Connection* c = Live(slot);
  if (c == nullptr) return;
  if (!flush || c->discard || c->reported) {
    CloseNow(c);
    return;
  }
  Detach(c);
  BeginDrain(c);
}

std::uint32_t Network::Impl::Release(int slot) {
  Connection* c = Live(slot);
  if (c == nullptr) return 0;
  Detach(c);
  do {
    ++last_released_;
  } while (last_released_ == 0 || released_.contains(last_released_));
  c->released = last_released_;
  released_.emplace(c->released, c);
  return c->released;
}

void Network::Impl::CloseReleased(std::uint32_t released, bool flush) {
  auto it = released_.find(released);
  if (it == released_.end()) return;
  Connection* c = it->second;
  released_.erase(it);
  c->released = 0;
  if (!flush || c->discard || c->reported) {
    CloseNow(c);
    return;
  }
  BeginDrain(c);
}

void Network::Impl::BeginDrain(Connection* c) {
  if (draining_.size() >= kMaxDrainingConnections) CloseNow(draining_.front());
  c->draining = true;
  c->drain_entry = draining_.insert(draining_.end(), c);
  c->deadline = std::make_unique<asio::steady_timer>(io_);
  c->deadline->expires_after(kDrainTimeout);
  ++c->outstanding;
  c->deadline->async_wait([this, c](const std::error_code& error) {
    if (Unref(c)) return;
    if (!error) CloseNow(c);
  });
  ArmRead(c);
  if (!c->write_active && !c->flush_scheduled) StartWrite(c);
}

void Network::Impl::Linger(Connection* c) {
  // Everything is written: end our side and wait for the peer's end (or the deadline), so that
  // input still arriving cannot turn the close into a reset that destroys the last output.
  std::error_code error;
  c->socket.shutdown(Socket::shutdown_send, error);
  if (error) CloseNow(c);
}

void Network::Impl::PauseReading(int slot) {
  if (Connection* c = Live(slot)) c->paused = true;
}

void Network::Impl::ResumeReading(int slot) {
  Connection* c = Live(slot);
  if (c == nullptr || !c->paused) return;
  c->paused = false;
  ArmRead(c);
}

// ---- Network ------------------------------------------------------------------------------

Network::Network(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
Network::~Network() = default;

void Network::SetEvents(TransportEvents& events) {
  impl_->SetEvents(events);
}

void Network::SetDescriptorLimit(std::uint64_t limit) {
  impl_->SetDescriptorLimit(limit);
}

std::uint64_t Network::ConnectionRoom() const {
  return impl_->ConnectionRoom();
}

void Network::CreateElements(int count) {
  impl_->CreateElements(count);
}

Status Network::Listen(const std::string& address, std::uint16_t port) {
  return impl_->Listen(address, port);
}

std::uint16_t Network::LocalPort() const {
  std::error_code error;
  const auto endpoint = impl_->acceptor().local_endpoint(error);
  return error ? 0 : endpoint.port();
}

bool Network::Listening() const {
  return impl_->acceptor().is_open();
}

void Network::CloseListener() {
  impl_->CloseListener();
}

int Network::State(int element) const {
  if (element == 0) return Listening() ? 2 : 0;
  return Connected(element) ? 7 : 0;
}

bool Network::Connected(int slot) const {
  return impl_->Live(slot) != nullptr;
}

std::string Network::RemoteAddress(int slot) const {
  const Connection* c = impl_->Live(slot);
  if (c == nullptr || !c->has_address) return std::string();
  return asio::ip::address_v4(c->address).to_string();
}

std::uint64_t Network::Generation(int slot) const {
  const Impl::Element* e = impl_->ElementAt(slot);
  return e != nullptr ? e->generation : 0;
}

void Network::Send(int slot, const Bytes& bytes) {
  impl_->Send(slot, bytes);
}

std::size_t Network::UnsentBytes(int slot) const {
  const Connection* c = impl_->Live(slot);
  return c != nullptr ? c->unsent : 0;
}

void Network::Close(int slot, bool flush) {
  impl_->CloseElement(slot, flush);
}

std::uint32_t Network::Release(int slot) {
  return impl_->Release(slot);
}

void Network::CloseReleased(std::uint32_t released, bool flush) {
  impl_->CloseReleased(released, flush);
}

void Network::PauseReading(int slot) {
  impl_->PauseReading(slot);
}

void Network::ResumeReading(int slot) {
  impl_->ResumeReading(slot);
}

}  // namespace parlowen
