#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/status.h"
#include "net/transport.h"

namespace asio {
class io_context;
}

// The socket component on standalone Asio: element 0 listens (IPv4), element i carries the
// connection of slot i. Owned by the composition root; every method and every completion runs on
// the thread that runs the io_context (the server thread). Connections are named by slot and
// generation; completions of a connection that has gone are dropped. What happens to the
// connections is reported to the TransportEvents given with SetEvents() before Listen(); the
// network itself decides only what the bytes and the descriptors need (a full slot table, the
// output cap). The implementation keeps Asio out of this header.
namespace parlowen {

// Descriptors the listener leaves free for files (account reads, logs, saves): while no more than
// this many are free under the open-files limit, no connection is accepted.
inline constexpr std::uint64_t kFileDescriptorReserve = 64;
// Connections the server has closed that still flush and linger: past this many, the oldest is
// closed at once.
inline constexpr std::size_t kMaxDrainingConnections = 256;

class Network final : public Transport {
 public:
  explicit Network(asio::io_context& io);
  ~Network() override;
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Names the receiver of the connection events; before Listen(), once.
  void SetEvents(TransportEvents& events) override;
  // The process's open-files limit (its soft RLIMIT_NOFILE, as start-up set it); before Listen().
  // Without it no budget is kept and only a failed accept tells of a shortage. With it the
  // listener takes a connection only while more than kFileDescriptorReserve descriptors stay free
  // beside those open when Listen() was called and the network's own sockets; short of that it
  // first closes draining connections, oldest first, and otherwise waits until a socket closes or
  // a moment has passed. Connections waiting meanwhile stay in the operating system's backlog.
  void SetDescriptorLimit(std::uint64_t limit);
  // How many connections (placed or draining) fit under that budget, once listening; 0 without a
  // limit.
  std::uint64_t ConnectionRoom() const;
  // Creates the closed socket elements 1..count, once, at start-up. An element costs a few dozen
  // bytes until a connection is placed on it.
  void CreateElements(int count);
  // Element 0 listens on address:port (IPv4, SO_REUSEADDR) and accepts connections from then on:
  // each is placed on the lowest free slot and reported with OnConnected; with no free slot it is
  // closed at once. Fails (one line: the port is in use, ...) without listening.
  [[nodiscard]] Status Listen(const std::string& address, std::uint16_t port);
  std::uint16_t LocalPort() const;
  bool Listening() const;
  // Stops listening; connections already placed stay.
  void CloseListener();

  // Element state as the operator's tools show it: 7 connected, 2 listening, 0 otherwise.
  int State(int element) const;

  // Transport. A slot whose unsent output passes 1 MiB is reported with OnEnded(kOverflow).
  bool Connected(int slot) const override;
  std::string RemoteAddress(int slot) const override;
  std::uint64_t Generation(int slot) const override;
  void Send(int slot, const Bytes& bytes) override;
  std::size_t UnsentBytes(int slot) const override;
  // Without `flush` the socket closes at once; with it the queued output is written, the send side
  // is shut and the connection ends when the peer closes, all within two seconds, and earlier when
  // it is the oldest of kMaxDrainingConnections or its descriptor is needed for a new connection.
  void Close(int slot, bool flush) override;
  // A released connection counts against the descriptors as a placed one does.
  std::uint32_t Release(int slot) override;
  void CloseReleased(std::uint32_t released, bool flush) override;
  void PauseReading(int slot) override;
  void ResumeReading(int slot) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen
