#pragma once

#include <array>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/status.h"

namespace asio {
class io_context;
}

namespace parlowen {

class Server;

// The control socket of --control PATH: a Unix stream socket that takes the terminal console's
// commands from local peers, as parlowen-ctl sends them.
//
// Wire form. A peer sends lines ended by LF (a CR before it is dropped), each one line of the
// terminal console, and gets for each line, in order, the lines the terminal would print for it,
// each ended by LF, then one empty line. A line that the terminal prints on standard error (a
// refusal, a usage error, an unknown word) comes with "! " before it; every other line is sent as
// the terminal prints it, and none of them is empty or starts with "!" (a space is put before
// one that would). So an answer without a "! " line means the command acted. An empty request
// line answers the empty line alone. Nothing of the answer is printed on the terminal as well:
// the peer alone gets it, and what the command does is logged as the terminal's commands are.
//
// Peers: each is checked once connected, with the credentials the kernel recorded at connect
// (SO_PEERCRED, and SO_PEERGROUPS for the supplementary groups): root, the server's own user, or a
// member of its group. Any other gets "! " and the refusal, the empty line, and is closed; so is
// a peer beyond kMaxPeers connected at once. A line longer than kMaxLine bytes is answered
// "! Line too long: ignored." and the connection closed. The next line is read only once the
// answer to the previous one is written, so a peer holds at most one answer in memory.
//
// Threads: Open() runs before the io_context is run by anybody, or on its thread; everything
// else, destruction included, on the server thread or once no thread runs the io_context. Once the
// server stops (Server::OnStop) the socket lets go: no new peer, the file removed, idle peers
// closed, and a peer whose command stopped the server gets its answer first ("close" answers, then
// saves and ends as the terminal's does).
class ControlSocket {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;
  static constexpr std::size_t kMaxPeers = 16;

  // `after_command` runs on the server thread after each command a peer sent has run (the
  // terminal uses it to end its loop once a command stopped the server); may be empty.
  ControlSocket(asio::io_context& io, Server& server, std::function<void()> after_command = {});
  // Closes everything and removes the socket file when it is still the one bound here.
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Binds the socket at `path` with mode 0660, owned by the process's user and group, and listens;
  // peers are accepted once Accept() runs. A socket file at `path` that nobody answers on (left by
  // a server that was killed) is replaced; one that a live server answers on, or a file that is
  // no socket, refuses: the Status says why and nothing is bound.
  [[nodiscard]] Status Open(const std::filesystem::path& path);
  // Starts taking peers; call once the server has started. Registers the stop with the server.
  void Accept();
  // What the server's stop does (above); safe to call more than once.
  void Shutdown();

  const std::filesystem::path& path() const { return path_; }

 private:
  using Socket = asio::local::stream_protocol::socket;
  struct Peer {
    explicit Peer(Socket s) : socket(std::move(s)) {}
    Socket socket;
    std::array<char, 4096> buffer{};
    std::string input;   // received and not yet run
    std::string answer;  // being written
    bool ended = false;  // the peer sent its end: the last line without LF runs, then the close
    bool busy = false;   // a line of it runs, or its answer is being written
    bool closing = false;
  };

  void AcceptNext();
  void OnAccepted(Socket socket);
  void Serve(std::uint64_t id);
  void ReadMore(std::uint64_t id, Peer& peer);
  void RunLine(std::uint64_t id, Peer& peer, std::string_view line);
  // The command's answer is whole: the blank line that ends it, and the send.
  void Answered(std::uint64_t id);
  void Send(std::uint64_t id, Peer& peer);
  void Drop(std::uint64_t id);
  void RemoveFile();
  // What every completion and posted function holds: expired once this object has gone, so one
  // that still runs later (the io_context outlives this object) does nothing.
  std::weak_ptr<int> Alive() const { return alive_; }

  asio::io_context& io_;
  Server& server_;
  std::function<void()> after_command_;
  asio::local::stream_protocol::acceptor acceptor_;
  asio::steady_timer retry_;  // an accept that failed (no descriptor free) is tried again later
  std::filesystem::path path_;
  std::uint64_t device_ = 0;  // the socket file bound here, removed only while it is still there
  std::uint64_t inode_ = 0;
  std::map<std::uint64_t, std::unique_ptr<Peer>> peers_;
  std::uint64_t next_id_ = 1;
  bool accepting_ = false;
  bool shut_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace parlowen
