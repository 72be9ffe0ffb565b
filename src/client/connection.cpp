#include "client/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace parlowen::client {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Above this much buffered data ReadAvailable stops taking more at once.
constexpr std::size_t kDrainLimit = 1 << 20;

// The sockets are only ever used synchronously (non-blocking calls plus poll), so one context
// that is never run serves every connection of the process; its construction is thread-safe.
asio::io_context& SharedContext() {
  static asio::io_context context;
  return context;
}

// Converts a deadline to a poll timeout. Rounding up turns 0.4 ms left into 1, so the wait does
// not become a busy loop of zero timeouts. A passed deadline gives 0, since poll takes a negative
// value as "wait forever".
int RemainingMs(Deadline deadline) {
  const auto left = std::chrono::ceil<Duration>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits until `fd` is ready for `events` (or has an error or hang-up pending, which the next I/O
// call reports). False when the deadline passes first.
bool WaitReady(int fd, short events, Deadline deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, RemainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0) {
      // Poll can return 0 before the deadline when RemainingMs was cut to INT_MAX, so the clock
      // decides and the loop waits again. A signal (EINTR) also just restarts the wait with the
      // time still left.
      if (Clock::now() >= deadline) return false;
    } else if (errno != EINTR) {
      return true;
    }
  }
}

// Separates kClosed from kFailed for reads and writes alike: eof comes from reads, broken_pipe
// from writes, and a reset can come from both.
bool IsPeerGone(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::broken_pipe;
}

}  // namespace

std::string_view StatusName(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kTimedOut:
      return "timed out";
    case Status::kClosed:
      return "closed";
    case Status::kFailed:
      return "failed";
  }
  // Reached for a value outside the enumerators. The switch has no default, so a compiler can warn
  // when a new Status has no name here.
  return "failed";
}

struct Connection::Impl {
  asio::ip::tcp::socket socket{SharedContext()};
  wire::Decoder decoder;
  bool peer_closed = false;
  std::string last_error;

  int Fd() { return socket.native_handle(); }

  // Tests peer_closed first, so once a read has seen the peer go, further reads keep answering
  // kClosed, even after a local Close().
  Status NotOpen() {
    if (peer_closed) return Status::kClosed;
    last_error = "not connected";
    return Status::kFailed;
  }

  // One read of what is available into the decoder, waiting until `deadline` for data.
  Status ReadOnce(Deadline deadline) {
    if (peer_closed || !socket.is_open()) return NotOpen();
    if (decoder.Pending().size() >= kMaxBufferedBytes) {
      last_error =
          "more than " + std::to_string(kMaxBufferedBytes >> 20) + " MiB received and not taken";
      return Status::kFailed;
    }
    char chunk[16384];
    while (true) {
      std::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      if (!ec) {
        decoder.Feed(std::string_view(chunk, n));
        return Status::kOk;
      }
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        if (!WaitReady(Fd(), POLLIN, deadline)) return Status::kTimedOut;
        continue;
      }
      if (ec == asio::error::interrupted) continue;
      if (ec != asio::error::eof) last_error = ec.message();
      if (IsPeerGone(ec)) {
        peer_closed = true;
        return Status::kClosed;
      }
      return Status::kFailed;
    }
  }

  Status WriteAll(std::string_view bytes, Deadline deadline) {
    // Does not look at peer_closed: a peer that ended its own sending side may still receive, so
    // the write is tried. A write that fails does not set peer_closed either, which leaves already
    // received data readable.
    if (!socket.is_open()) return NotOpen();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      std::error_code ec;
      // A write may take just part of the data, so `sent` advances and the next round starts
      // behind it; a failed write adds 0. On kTimedOut the first `sent` bytes have already gone
      // out, so sending the same bytes again would repeat them.
      sent += socket.write_some(asio::buffer(bytes.data() + sent, bytes.size() - sent), ec);
      if (!ec) continue;
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        if (!WaitReady(Fd(), POLLOUT, deadline)) return Status::kTimedOut;
        continue;
      }
      if (ec == asio::error::interrupted) continue;
      last_error = ec.message();
      return IsPeerGone(ec) ? Status::kClosed : Status::kFailed;
    }
    return Status::kOk;
  }

  std::string TakeAll() { return decoder.TakeRaw(decoder.Pending().size()); }
};

// Creates an Impl with a closed socket, so calls fail with a status. impl_ is null only after a
// move.
Connection::Connection() : impl_(std::make_unique<Impl>()) {}
Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The destructor and moves are defined here because unique_ptr needs the complete Impl to delete
// it.
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

namespace {

// Connects the open, non-blocking `socket` to `endpoint`. Empty on success, else the reason.
std::string ConnectOne(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& endpoint,
                       Deadline deadline, bool& timed_out) {
  const int fd = socket.native_handle();
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return {};
  // After EINTR the connection attempt goes on in the background just as after EINPROGRESS; both
  // are waited for below.
  if (errno != EINPROGRESS && errno != EINTR) return std::strerror(errno);
  if (!WaitReady(fd, POLLOUT, deadline)) {
    timed_out = true;
    return "connect timed out";
  }
  // Writability says only that the attempt has ended. SO_ERROR tells how: 0 for connected,
  // otherwise the errno of the failure.
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return std::strerror(errno);
  return error == 0 ? std::string() : std::string(std::strerror(error));
}

}  // namespace

ConnectResult Connection::Connect(std::string_view host, std::uint16_t port, Duration timeout) {
  return ConnectFrom({}, host, port, timeout);
}

ConnectResult Connection::ConnectFrom(std::string_view source, std::string_view host,
                                      std::uint16_t port, Duration timeout) {
  // Taken before the name lookup and shared by all addresses: with a 5000 ms timeout and a lookup
  // of 1200 ms, 3800 ms remain for the connects together.
  const Deadline deadline = Clock::now() + timeout;
  ConnectResult result;
  std::error_code ec;
  asio::ip::tcp::resolver resolver(SharedContext());
  const auto endpoints = resolver.resolve(std::string(host), std::to_string(port),
                                          asio::ip::resolver_base::numeric_service, ec);
  if (ec) {
    result.error = "cannot resolve " + std::string(host) + ": " + ec.message();
    return result;
  }
  for (const auto& entry : endpoints) {
    // Each address gets a new socket, because the protocol can differ between addresses and a
    // failed attempt should leave nothing behind.
    auto impl = std::make_unique<Impl>();
    impl->socket.open(entry.endpoint().protocol(), ec);
    if (!ec && !source.empty()) {
      // Binding must come before connecting to fix the local address; port 0 lets the system
      // choose one. Each setup step runs only while `ec` is clear, so the check below sees the
      // first failure.
      const auto local = asio::ip::make_address_v4(std::string(source), ec);
      if (!ec) impl->socket.bind(asio::ip::tcp::endpoint(local, 0), ec);
    }
    if (!ec) impl->socket.non_blocking(true, ec);
    if (ec) {
      result.error = ec.message();
      continue;
    }
    bool timed_out = false;
    // Overwrites the reason of the previous address, so when all fail, the last one's is reported.
    result.error = ConnectOne(impl->socket, entry.endpoint(), deadline, timed_out);
    if (result.error.empty()) {
      impl->socket.set_option(asio::ip::tcp::no_delay(true), ec);
      result.status = Status::kOk;
      result.connection = Connection(std::move(impl));
      return result;
    }
    // The deadline is shared, so a timeout leaves no time for the remaining addresses.
    if (timed_out) {
      result.status = Status::kTimedOut;
      return result;
    }
  }
  if (result.error.empty()) result.error = "no address for " + std::string(host);
  return result;
}

bool Connection::IsOpen() const {
  return impl_ && impl_->socket.is_open();
}
bool Connection::PeerClosed() const {
  return impl_ && impl_->peer_closed;
}

const std::string& Connection::LastError() const {
  // The function returns a reference, so the empty text for a moved-from object needs static
  // storage.
  static const std::string kNone;
  return impl_ ? impl_->last_error : kNone;
}

int Connection::NativeHandle() const {
  return IsOpen() ? impl_->socket.native_handle() : -1;
}

Status Connection::SendRaw(std::string_view bytes, Duration timeout) {
  return impl_->WriteAll(bytes, Clock::now() + timeout);
}

Status Connection::Send(std::initializer_list<std::string_view> fields, Duration timeout) {
  return SendRaw(wire::Frame(fields), timeout);
}

Status Connection::Send(const std::vector<std::string>& fields, Duration timeout) {
  return SendRaw(wire::Frame(fields), timeout);
}

std::optional<std::string> Connection::ReadFrame(Duration timeout) {
  const Deadline deadline = Clock::now() + timeout;
  while (true) {
    // Looks in the buffer before the socket, so a complete message is still delivered after the
    // peer has closed or with a zero timeout.
    if (auto body = impl_->decoder.Next()) return body;
    if (impl_->ReadOnce(deadline) != Status::kOk) return std::nullopt;
  }
}

std::optional<wire::Message> Connection::ReadMessage(Duration timeout) {
  auto body = ReadFrame(timeout);
  if (!body) return std::nullopt;
  return wire::Decode(*body);
}

std::optional<wire::Message> Connection::ReadUntil(std::string_view word, Duration timeout) {
  const Deadline deadline = Clock::now() + timeout;
  while (true) {
    auto body = ReadFrame(std::chrono::ceil<Duration>(deadline - Clock::now()));
    if (!body) return std::nullopt;
    wire::Message message = wire::Decode(*body);
    if (message.word == word) return message;
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

std::optional<std::string> Connection::ReadBytes(std::size_t count, Duration timeout) {
  const Deadline deadline = Clock::now() + timeout;
  // Nothing is taken until enough has arrived, so a timeout loses no bytes. A count of 0 returns
  // "" without reading.
  while (impl_->decoder.Pending().size() < count) {
    if (impl_->ReadOnce(deadline) != Status::kOk) return std::nullopt;
  }
  return impl_->decoder.TakeRaw(count);
}

std::string Connection::ReadAvailable(Duration timeout) {
  if (impl_->decoder.Pending().empty() && impl_->ReadOnce(Clock::now() + timeout) != Status::kOk) {
    return {};
  }
  // A deadline of now makes each further read return at once when the socket is empty. The limit
  // is tested before a read, so the result can exceed it by less than one 16384-byte chunk.
  while (impl_->decoder.Pending().size() < kDrainLimit &&
         impl_->ReadOnce(Clock::now()) == Status::kOk) {
  }
  return impl_->TakeAll();
}

std::string Connection::ReadUntilClosed(Duration timeout) {
  const Deadline deadline = Clock::now() + timeout;
  while (impl_->ReadOnce(deadline) == Status::kOk) {
  }
  return impl_->TakeAll();
}

std::string_view Connection::Buffered() const {
  return impl_ ? impl_->decoder.Pending() : std::string_view();
}

bool Connection::WaitClosed(Duration timeout) {
  const Deadline deadline = Clock::now() + timeout;
  while (true) {
    // Dropping the data before each read keeps the buffer from growing while a talkative peer is
    // waited out.
    impl_->TakeAll();
    const Status status = impl_->ReadOnce(deadline);
    if (status == Status::kClosed) return true;
    if (status != Status::kOk) return false;
  }
}

Status Connection::Receive(Duration timeout) {
  return impl_->ReadOnce(Clock::now() + timeout);
}

void Connection::Close() {
  std::error_code ec;
  if (impl_) impl_->socket.close(ec);
}

}  // namespace parlowen::client
