#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The two sides of the line between the connections and what the server makes of them. The
// transport (the socket component, or an in-memory one in tests) carries bytes of numbered slots
// and reports what happens to them through TransportEvents; it knows nothing of players, files or
// messages. Everything runs on the server thread.
namespace parlowen {

// A shared, immutable message body: fan-outs encode a message once and queue the same body on
// every receiver.
using Bytes = std::shared_ptr<const std::string>;
inline Bytes MakeBytes(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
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
  // While paused, the connection is not read: what the peer sends waits in the operating system.
  virtual void PauseReading(int slot) = 0;
  virtual void ResumeReading(int slot) = 0;
};

}  // namespace parlowen
