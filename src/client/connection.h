// One TCP connection to a lobby server, with blocking calls that each take a timeout.
//
// Received bytes collect in one buffer. The framed readers (ReadFrame, ReadMessage, ReadUntil)
// take complete messages from its front, cut at MSG_END; the raw readers (ReadBytes,
// ReadAvailable, ReadUntilClosed) take bytes from the same front without looking at framing. The
// server sends two texts without framing: the status reply (a space and a 2-character count, then
// the server closes) and the operator's broadcast text, which can arrive in front of or between
// framed messages. A framed reader would take such text as the start of the next message, so a
// caller that expects one reads it with ReadBytes(size) first (or inspects Buffered()).
//
// What waits in the buffer is bounded (kMaxBufferedBytes). No call throws. Failures are status
// values; LastError() holds the text of the last one.
// A Connection is movable, not copyable; a moved-from one may only be assigned to or destroyed. One
// Connection must not be used from two threads at once; distinct Connections are independent.
#ifndef PARLOWEN_CLIENT_CONNECTION_H_
#define PARLOWEN_CLIENT_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/frame.h"

namespace parlowen::client {

using Duration = std::chrono::milliseconds;
inline constexpr Duration kDefaultTimeout{5000};
// Bytes a connection holds unread at most: past this a read fails ("failed", with the reason in
// LastError) instead of growing its buffer. No reply of a server is so long; a peer that sends
// more without a message end is not a server to wait for.
inline constexpr std::size_t kMaxBufferedBytes = std::size_t{32} << 20;

enum class Status {
  kOk,
  kTimedOut,  // the timeout passed first
  kClosed,    // the peer closed the connection (orderly, or reset)
  kFailed,    // any other error, or the connection is not open
};

// "ok", "timed out", "closed", "failed".
std::string_view StatusName(Status status);

struct ConnectResult;

class Connection {
 public:
  // A connection that is not open: every call on it fails (reads yield nothing).
  Connection();
  ~Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;

  // Resolves `host` (a name or a dotted IPv4 address), connects to the first address that accepts
  // within `timeout` (for all of them together) and turns off Nagle's algorithm.
  static ConnectResult Connect(std::string_view host, std::uint16_t port,
                               Duration timeout = kDefaultTimeout);
  // Connect from the local IPv4 address `source` (dotted form, any port): a client of another
  // address on one machine, such as 127.0.0.2 on the loopback interface. Empty `source`: Connect.
  static ConnectResult ConnectFrom(std::string_view source, std::string_view host,
                                   std::uint16_t port, Duration timeout = kDefaultTimeout);

  bool IsOpen() const;
  // True once a read has seen the peer close the connection (end of stream or reset).
  bool PeerClosed() const;
  // Text of the last failure; empty when none happened.
  const std::string& LastError() const;
  // The socket's file descriptor, for callers that wait on many connections; -1 when not open.
  // Use it only to wait for readiness, never to read or write.
  int NativeHandle() const;

  // Writes all of `bytes` as they are. kClosed when the peer has gone (no signal is raised).
  Status SendRaw(std::string_view bytes, Duration timeout = kDefaultTimeout);
  // Frame(fields) sent with SendRaw: every field followed by FIELD_SEP, then MSG_END.
  Status Send(std::initializer_list<std::string_view> fields, Duration timeout = kDefaultTimeout);
  Status Send(const std::vector<std::string>& fields, Duration timeout = kDefaultTimeout);

  // The next complete message body (without its MSG_END), reading as much as needed; nullopt
  // when no MSG_END arrives within `timeout` or the connection ends first. Partial data stays
  // buffered for the next call. Empty bodies (two MSG_END in a row) are returned too.
  std::optional<std::string> ReadFrame(Duration timeout = kDefaultTimeout);
  // Decode(ReadFrame(timeout)).
  std::optional<wire::Message> ReadMessage(Duration timeout = kDefaultTimeout);
  // Reads messages until one whose word equals `word` exactly; the others are dropped. nullopt
  // when none comes within `timeout` (counted for the whole call).
  std::optional<wire::Message> ReadUntil(std::string_view word, Duration timeout = kDefaultTimeout);

  // Exactly `count` raw bytes from the front of the buffer, reading as needed; nullopt (and the
  // bytes stay buffered) when fewer arrive within `timeout`.
  std::optional<std::string> ReadBytes(std::size_t count, Duration timeout = kDefaultTimeout);
  // Everything buffered plus what is readable at once; when nothing is buffered, first waits up
  // to `timeout` for data. "" when nothing came.
  std::string ReadAvailable(Duration timeout = kDefaultTimeout);
  // Everything buffered plus all that arrives until the peer closes or `timeout` passes; check
  // PeerClosed() to tell the two apart.
  std::string ReadUntilClosed(Duration timeout = kDefaultTimeout);
  // The bytes received and not yet taken by any reader.
  std::string_view Buffered() const;

  // Reads and drops everything until the peer closes: true when it did within `timeout`
  // (at once when it already had).
  bool WaitClosed(Duration timeout = kDefaultTimeout);

  // Low level: one read of whatever is available into the buffer, waiting up to `timeout`.
  // kOk when bytes arrived.
  Status Receive(Duration timeout);

  // Closes the socket; buffered bytes stay readable. Safe to call more than once.
  void Close();

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

struct ConnectResult {
  Status status = Status::kFailed;
  std::string error;      // why the connection failed; empty on success
  Connection connection;  // open when status is kOk

  bool Ok() const { return status == Status::kOk; }
};

}  // namespace parlowen::client

#endif  // PARLOWEN_CLIENT_CONNECTION_H_
