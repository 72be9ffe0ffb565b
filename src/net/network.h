#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/status.h"
#include "net/outgoing.h"

// The socket component on standalone Asio: element 0 listens (IPv4), element i carries the
// connection of slot i. Owned by the Server; every method and every completion runs on the server
// thread. Connections are named by slot and generation; completions of a connection that has gone
// are dropped. The implementation keeps Asio out of this header.
namespace parlowen {

class Server;
class SlotInput;

class Network {
 public:
  explicit Network(Server& server);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Creates the closed socket elements 1..count, once, at start-up. An element costs a few dozen
  // bytes until a connection is placed on it.
  void CreateElements(int count);
  // Element 0 listens on address:port (IPv4, SO_REUSEADDR) and accepts connections from then on:
  // every accepted connection is handed to AcceptOnFreeSlot (slots.h), and one that no slot took
  // is closed at once. Fails (one line: the port is in use, ...) without listening.
  Status Listen(const std::string& address, std::uint16_t port);
  std::uint16_t LocalPort() const;
  bool Listening() const;

  // Element state as the rest of the server tests it: 7 connected, 2 listening, 0 otherwise.
  int State(int element) const;
  std::string RemoteHostIP(int element) const;
  std::uint64_t Generation(int slot) const;

  // Queues the bytes on the slot's connection (see outgoing.h). A slot whose unsent output passes
  // 1 MiB is closed with CloseSlot.
  void Send(int slot, const Bytes& bytes);
  // Closes the slot's connection: the slot is free at once (State is no longer 7); with `flush`,
  // the queued output still goes out first, then the send side is shut and the connection ends
  // when the peer closes, all within two seconds; without it, at once. Saves nothing and tells
  // nobody: this is the shutdown paths' close. Everything else ends a connection through
  // EndConnection (slots.h). The record is not changed.
  void CloseElement(int slot, bool flush = true);
  // Stops listening; connections already placed stay.
  void CloseListener();

  // The slot's receive hold (see HoldSlot/ReleaseSlot in slots.h). While held, the connection is
  // not read, so what the peer sends waits in the operating system. Release runs the input that
  // waited, in order, from a fresh event of the server thread, if the slot still carries that
  // connection, and then reads on.
  void Hold(int slot);
  void Release(int slot, std::uint64_t generation);

  // Places the connection request being handed to AcceptOnFreeSlot on the slot (which must be
  // free) as its new connection: a new generation, the slot's receive state cleared, reading
  // started. False when there is no such request or the slot is not free.
  bool Accept(int slot);
  // The lowest slot without a connection, or 0 when every slot has one.
  int LowestFreeSlot() const;
  // The slot's receive state; nullptr outside 1..count.
  SlotInput* Input(int slot);
  // Bytes queued on the slot's connection and not yet written (0 without a connection).
  std::size_t UnsentBytes(int slot) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen
