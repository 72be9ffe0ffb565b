#include "console/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "console/operator_commands.h"
#include "core/text.h"
#include "server/server.h"

namespace parlowen {
namespace {

constexpr std::string_view kErrorMark = "! ";

// One answer as it goes on the wire (control_socket.h): the lines of Out as they are, those of
// Err marked. A reply that holds several lines (help) is cut at its LFs.
class PeerAnswer final : public CommandReplies {
 public:
  explicit PeerAnswer(std::string& to) : to_(to) {}
  void Out(std::string_view lines) override { Put(lines, false); }
  void Err(std::string_view lines) override { Put(lines, true); }

 private:
  void Put(std::string_view lines, bool error) {
    for (;;) {
      const std::size_t end = lines.find('\n');
      std::string_view line = lines.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (error) {
        to_.append(kErrorMark);
      } else if (line.empty() || line.front() == '!') {
        to_ += ' ';  // neither the end of the answer nor an error line
      }
      // A terminal shows it (parlowen-ctl prints it as it comes): no control byte of a player's
      // text gets there.
      to_.append(EscapeControlBytes(line)).append("\n");
      if (end == std::string_view::npos) return;
      lines.remove_prefix(end + 1);
    }
  }

  std::string& to_;
};

// Why the peer on `fd` may not command the server; empty when it may: root, the server's own
// user, or a member of its group (primary or supplementary), as the kernel recorded at connect.
std::string PeerRefusal(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    return "Permission denied: the peer's credentials cannot be read.";
  }
  const gid_t group = ::getegid();
  if (peer.uid == 0 || peer.uid == ::geteuid() || peer.gid == group) return {};
#ifdef SO_PEERGROUPS
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
      for (std::size_t i = 0; i < size / sizeof(gid_t); ++i) {
        if (groups[i] == group) return {};
      }
      break;
    }
    if (errno != ERANGE) break;
    groups.resize(size / sizeof(gid_t) + 1);
  }
#endif
  return "Permission denied: user " + std::to_string(peer.uid) +
         " is neither root nor the server's user, nor in its group.";
}

// Connects to the socket at `path`: 0 when a server answers there, else the errno.
int ConnectError(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int error =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

ControlSocket::ControlSocket(asio::io_context& io, Server& server,
                             std::function<void()> after_command)
    : io_(io),
      server_(server),
      after_command_(std::move(after_command)),
      acceptor_(io),
      retry_(io) {}

ControlSocket::~ControlSocket() {
  Shutdown();
  for (auto& [id, peer] : peers_) {
    std::error_code ignored;
    peer->socket.close(ignored);
  }
}

Status ControlSocket::Open(const std::filesystem::path& path) {
  const std::string name = path.string();
  const std::string where = "the control socket " + name;
  if (name.empty() || name.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return Status::Error(where + ": the path is empty or longer than " +
                         std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes");
  }
  struct stat found {};
  if (::lstat(name.c_str(), &found) == 0) {
    if (!S_ISSOCK(found.st_mode)) return Status::Error(where + " exists and is not a socket");
    const int error = ConnectError(name);
    if (error == 0) return Status::Error(where + " is in use: another server answers on it");
    if (error != ECONNREFUSED) {
      return Status::Error("cannot check " + where + ": " + std::strerror(error));
    }
    // Nobody listens: a socket left by a server that did not end normally.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
      return Status::Error("cannot replace " + where + ": " + std::strerror(errno));
    }
  }
  std::error_code error;
  acceptor_.open(asio::local::stream_protocol(), error);
  if (!error) acceptor_.bind(asio::local::stream_protocol::endpoint(name), error);
  if (error) {
    std::error_code ignored;
    acceptor_.close(ignored);
    return Status::Error("cannot create " + where + ": " + error.message());
  }
  path_ = path;
  struct stat bound {};
  if (::lstat(name.c_str(), &bound) == 0) {
    device_ = bound.st_dev;
    inode_ = bound.st_ino;
  }
  // Owned by this process's user and group, as bind made it; reachable by both of them. The
  // credentials are checked for every peer all the same.
  if (::chmod(name.c_str(), 0660) != 0) {
    const std::string why = std::strerror(errno);
    Shutdown();
    return Status::Error("cannot set the mode of " + where + ": " + why);
  }
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    Shutdown();
    return Status::Error("cannot listen on " + where + ": " + error.message());
  }
  return Status::Ok();
}

void ControlSocket::Accept() {
  if (accepting_ || shut_ || !acceptor_.is_open()) return;
  accepting_ = true;
  server_.OnStop([this, alive = Alive()] {
    if (!alive.expired()) Shutdown();
  });
  AcceptNext();
}

void ControlSocket::AcceptNext() {
  acceptor_.async_accept([this, alive = Alive()](const std::error_code& error, Socket socket) {
    if (alive.expired() || shut_ || error == asio::error::operation_aborted) return;
    if (error) {
      // Most likely no descriptor is free now: try again a little later, not in a busy loop.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this, alive = Alive()](const std::error_code& cancelled) {
        if (!alive.expired() && !cancelled && !shut_) AcceptNext();
      });
      return;
    }
    OnAccepted(std::move(socket));
    AcceptNext();
  });
}

void ControlSocket::OnAccepted(Socket socket) {
  std::string refusal = PeerRefusal(socket.native_handle());
  if (refusal.empty() && peers_.size() >= kMaxPeers) {
    refusal = "Too many control connections (at most " + std::to_string(kMaxPeers) +
              "); try again later.";
  }
  if (!refusal.empty()) {
    // One short answer into an empty socket buffer: it does not wait, and is dropped if it would.
    std::string answer;
    PeerAnswer(answer).Err(refusal);
    answer += '\n';
    std::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(answer), ignored);
    socket.close(ignored);
    return;
  }
  const std::uint64_t id = next_id_++;
  peers_.emplace(id, std::make_unique<Peer>(std::move(socket)));
  Serve(id);
}

// The next thing the peer needs: its next whole line run, more input, or the close.
void ControlSocket::Serve(std::uint64_t id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  Peer& peer = *it->second;
  if (peer.closing) {
    Drop(id);
    return;
  }
  const std::size_t end = peer.input.find('\n');
  if (std::min(end, peer.input.size()) > kMaxLine) {
    // The terminal skips such a line; here the rest of it is not waited for.
    PeerAnswer(peer.answer).Err("Line too long: ignored.");
    peer.answer += '\n';
    peer.closing = true;
    Send(id, peer);
    return;
  }
  if (end != std::string::npos) {
    const std::string line = peer.input.substr(0, end);
    peer.input.erase(0, end + 1);
    RunLine(id, peer, line);
    return;
  }
  if (peer.ended) {
    if (peer.input.empty()) {
      Drop(id);
      return;
    }
    const std::string line = std::move(peer.input);
    peer.input.clear();
    RunLine(id, peer, line);
    return;
  }
  ReadMore(id, peer);
}

void ControlSocket::ReadMore(std::uint64_t id, Peer& peer) {
  peer.socket.async_read_some(
      asio::buffer(peer.buffer),
      [this, id, alive = Alive()](const std::error_code& error, std::size_t size) {
        if (alive.expired()) return;
        auto it = peers_.find(id);
        if (it == peers_.end()) return;
        Peer& p = *it->second;
        if (error == asio::error::eof) {
          p.ended = true;
        } else if (error || p.closing) {
          Drop(id);
          return;
        }
        p.input.append(p.buffer.data(), size);
        Serve(id);
      });
}

void ControlSocket::RunLine(std::uint64_t id, Peer& peer, std::string_view line) {
  peer.busy = true;
  server_.FinishEndedConnections();
  if (server_.stopped()) {
    PeerAnswer(peer.answer).Err("The server has stopped.");
    Answered(id);
    return;
  }
  // The answer is gathered apart and handed to the peer once the command has given its last
  // line: points and access answer once the store writer has written the file, and the peer
  // (busy meanwhile, its next lines waiting) may have gone by then.
  auto text = std::make_shared<std::string>();
  auto answer = std::make_shared<PeerAnswer>(*text);
  RunConsoleLine(server_, line, answer.get(), [this, id, alive = Alive(), text, answer] {
    if (alive.expired()) return;
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    it->second->answer += *text;
    Answered(id);
  });
}

void ControlSocket::Answered(std::uint64_t id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  it->second->answer += '\n';
  if (after_command_) after_command_();
  Send(id, *it->second);
}

void ControlSocket::Send(std::uint64_t id, Peer& peer) {
  peer.busy = true;
  asio::async_write(peer.socket, asio::buffer(peer.answer),
                    [this, id, alive = Alive()](const std::error_code& error, std::size_t) {
                      if (alive.expired()) return;
                      auto it = peers_.find(id);
                      if (it == peers_.end()) return;
                      if (error) {
                        Drop(id);
                        return;
                      }
                      it->second->answer.clear();
                      it->second->busy = false;
                      Serve(id);
                    });
}

// Closes the peer's socket now and lets go of it at the end of the turn, never inside the
// completion that decided it.
void ControlSocket::Drop(std::uint64_t id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  std::error_code ignored;
  it->second->socket.close(ignored);
  asio::post(io_, [this, id, alive = Alive()] {
    if (!alive.expired()) peers_.erase(id);
  });
}

void ControlSocket::Shutdown() {
  if (shut_) return;
  shut_ = true;
  std::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
  RemoveFile();
  for (auto& [id, peer] : peers_) {
    peer->closing = true;
    // A peer waiting for its next line is closed now; one whose answer is being made or written
    // gets it first (Serve closes it then).
    if (!peer->busy) peer->socket.close(ignored);
  }
}

void ControlSocket::RemoveFile() {
  if (path_.empty()) return;
  struct stat found {};
  if (::lstat(path_.c_str(), &found) == 0 && found.st_dev == device_ && found.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
  path_.clear();
}

}  // namespace parlowen
