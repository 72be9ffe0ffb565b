#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The two sides of the line between the connections and what the server makes of them. The
// transport (the socket component, or an in-memory one in tests) carries bytes of numbered slots
// and reports what happens to them through TransportEvents; it knows nothing of players, files or
// messages. Everything runs on the server thread.
namespace parlowen {

// A shared, immutable message body: fan-outs encode a message once and queue the same body on
// every receiver. Its references are counted with a plain counter, not an atomic one: a body is
// made, copied and released on the server thread only (what another thread hands over travels
// as a string and becomes a body there). A fan-out to R receivers costs R increments and R
// decrements of it, and no lock-prefixed instruction.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes& other) noexcept : body_(other.body_) {
    if (body_ != nullptr) ++body_->references;
  }
  Bytes(Bytes&& other) noexcept : body_(other.body_) { other.body_ = nullptr; }
  Bytes& operator=(const Bytes& other) noexcept {
    Bytes copy(other);
    std::swap(body_, copy.body_);
    return *this;
  }
  Bytes& operator=(Bytes&& other) noexcept {
    std::swap(body_, other.body_);
    return *this;
  }
  ~Bytes() { Release(); }

  const std::string& operator*() const { return body_->text; }
  const std::string* operator->() const { return &body_->text; }
  explicit operator bool() const { return body_ != nullptr; }
  void reset() {
    Release();
    body_ = nullptr;
  }
  friend bool operator==(const Bytes& a, const Bytes& b) { return a.body_ == b.body_; }

  friend Bytes MakeBytes(std::string text);

 private:
  struct Body {
    explicit Body(std::string t) : text(std::move(t)) {}
    const std::string text;
    std::size_t references = 1;
  };
  void Release() {
    if (body_ != nullptr && --body_->references == 0) delete body_;
  }
  Body* body_ = nullptr;
};

inline Bytes MakeBytes(std::string text) {
  Bytes bytes;
  bytes.body_ = new Bytes::Body(std::move(text));
  return bytes;
}

// How a connection came to an end, as the transport saw it.
enum class TransportEnd {
  kPeerClosed,  // the peer closed or reset it
  kFailed,      // a socket error (number and description reported with it)
  kOverflow,    // the peer did not read: its unsent output passed the cap and was dropped
};

// What the transport reports. Each call is made from the transport's own completion handling,
// never from inside a Transport method except OnEnded(kOverflow), which Send may report. The
// receiver may call Transport methods from inside, but Close() takes effect only for the slot's
// record on the transport side; it never frees anything the caller still uses.
class TransportEvents {
 public:
  virtual ~TransportEvents() = default;
  // A new connection was placed on the slot (the lowest free one); reading has started.
  virtual void OnConnected(int slot) = 0;
  // One completed read of the slot's connection. The bytes are valid until the call returns.
  virtual void OnDelivered(int slot, std::string_view bytes) = 0;
  // The connection ended on its own (or was cut for overflow). The slot stays taken until the
  // receiver calls Close(slot, ...). Slot 0 is the listener: it keeps listening.
  virtual void OnEnded(int slot, TransportEnd how, int error_number,
                       std::string_view description) = 0;
};

// The slots' connections as the session layer uses them. Slot numbers outside the table are
// answered as "no connection" and never fail.
class Transport {
 public:
  virtual ~Transport() = default;
  // Names the receiver of the connection events; once, before any connection comes.
  virtual void SetEvents(TransportEvents& events) = 0;
  // The slot carries a connection that has not been closed.
  virtual bool Connected(int slot) const = 0;
  // The peer's IPv4 address in dotted form; empty without a connection.
  virtual std::string RemoteAddress(int slot) const = 0;
  // Counts the connections placed on the slot; names one connection together with the slot.
  virtual std::uint64_t Generation(int slot) const = 0;
  // Queues the body; sending never yields and never runs other events. A slot whose unsent output
  // passes its cap is reported with OnEnded(kOverflow) and sends nothing more.
  virtual void Send(int slot, const Bytes& bytes) = 0;
  // Bytes queued on the slot's connection and not yet written.
  virtual std::size_t UnsentBytes(int slot) const = 0;
  // Closes the slot's connection and frees the slot at once. With `flush`, the queued output still
  // goes out first and the connection lingers (bounded) until the peer closes; without, at once.
  virtual void Close(int slot, bool flush) = 0;
  // Frees the slot for the next connection at once and keeps its connection apart, named by the
  // number returned (0: the slot has no connection), until CloseReleased: what was queued on it
  // still goes out, and what its peer sends is dropped. A released connection that ends on its
  // own is closed then. For a connection whose end waits for something (its player's save) while
  // its slot serves a new peer.
  virtual std::uint32_t Release(int slot) = 0;
  // Closes a released connection as Close(slot, flush) would; nothing when it has gone already.
  virtual void CloseReleased(std::uint32_t released, bool flush) = 0;
  // While paused, the connection is not read: what the peer sends waits in the operating system.
  virtual void PauseReading(int slot) = 0;
  virtual void ResumeReading(int slot) = 0;
};

}  // namespace parlowen
