#pragma once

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

class Network {
 public:
  explicit Network(Server& server);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Creates the closed socket elements 1..count, once, at start-up.
  void CreateElements(int count);
  // Element 0 listens on address:port. Fails (one line: the port is in use, ...) without listening.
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
  // Closes the slot's connection after its queued output is flushed (best effort, bounded), or at
  // once with `flush` false. The record is not changed.
  void CloseElement(int slot, bool flush = true);
  void CloseListener();

  void Hold(int slot);
  void Release(int slot, std::uint64_t generation);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen
