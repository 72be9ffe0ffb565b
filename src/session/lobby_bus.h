#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bus_messages.h"
#include "bus/nats_bus.h"
#include "bus/remote_lobbies.h"
#include "core/status.h"
#include "session/views.h"

namespace asio {
class io_context;
}

// This lobby on the lobby bus (--bus, --lobby): its fan-outs go to the other lobbies, theirs
// come to its players, private messages find players of the other lobbies, and the lobbies tell
// each other who plays where.
//
//   subject                 what                                       who hears it
//   parlowen.lines          a fan-out (chat line, kick or ban notice)  every lobby but its sender
//   parlowen.pm.NAME        a private message for a player of NAME     lobby NAME
//   parlowen.roster.NAME    NAME's players: beats, changes, snapshots  every lobby
//   parlowen.sync           "send your roster again" (one or all)      every lobby
//
// Each lobby fans out to its own players; the bus carries one message per fan-out. A line from
// the bus is repeated to this lobby's players as its sender's lobby sent it, and is neither
// logged nor shown on the panes here (the sender's lobby did both). What comes from the bus is
// checked whole (bus/bus_messages.h) and dropped, counted, when it is not what a lobby sends.
//
// Losing the bus: local chat goes on; what is published meanwhile waits in the client's buffer
// (bounded, BusOptions) and goes out once the bus is back. Both are said once on the Main pane
// and standard error. The rosters are asked for again when the bus is back.
//
// Threads: server thread only; the bus's handlers are posted to it (bus/nats_bus.h).
namespace parlowen {

class Lobby;

class LobbyBus {
 public:
  // The roster's changes go out at most this often, and a beat every kBeatMs.
  static constexpr std::int64_t kChangeEveryMs = 100;
  static constexpr std::int64_t kBeatMs = 1000;
  static constexpr std::int64_t kSnapshotEveryMs = 200;
  // The longest a publish may wait for the bus's socket on the server thread.
  static constexpr std::int64_t kWriteDeadlineMs = 100;

  LobbyBus(Lobby& lobby, asio::io_context& io, std::string name);
  ~LobbyBus();
  LobbyBus(const LobbyBus&) = delete;
  LobbyBus& operator=(const LobbyBus&) = delete;

  // Connects to the bus at `url`, subscribes, hooks itself into the lobby (Lobby::SetBus) and
  // says it is there. An error when the bus does not answer: the server does not start.
  Status Connect(std::string_view url);
  // Leaves the bus: the roster's timer stops, the connection is closed, the lobby unhooked.
  void Stop();

  // A fan-out this lobby has just made to its own players, for the other lobbies'. A text that
  // cannot travel (bus/bus_messages.h: IsBusText) stays local and is counted.
  void Relay(RelayForm form, std::uint8_t number, std::string_view text);
  // A private message for the player of another lobby whose name begins with `prefix`
  // (RemoteLobbies::FindByPrefix). His full name once it is sent; nullopt when no other lobby
  // has such a player.
  std::optional<std::string> TellRemote(std::string_view sender, std::string_view prefix,
                                        std::string_view text);

  const std::string& name() const { return name_; }
  bool connected() const { return up_; }
  // The players in play on the other lobbies, and how many lobbies they are.
  int RemotePlaying() const { return remote_.Total(); }
  std::size_t RemoteLobbyCount() const { return remote_.size(); }
  // Those of them whose players this lobby knows whole (RemoteLobbies::Known).
  std::size_t KnownLobbyCount() const { return remote_.Known(); }
  // Messages from the bus refused as malformed, and messages that did not go out (or were
  // dropped by the client while the server thread was behind).
  std::uint64_t refused() const { return refused_; }
  std::uint64_t lost() const { return unsent_ + (bus_ ? bus_->dropped() : 0); }

 private:
  void OnMessage(std::string_view payload);
  void OnLine(const RelayedLine& line);
  void OnPrivate(const PrivateLine& pm);
  void OnRoster(const std::string& origin, const RosterNews& news);
  void OnLost();
  void OnBack();
  void Publish(const std::string& subject, const BusMessage& message);
  void AskForRosters(std::string target);
  void PublishSnapshot();
  // Publishes what changed in this lobby's roster since the last call (a change, or a snapshot
  // when it is large), and the beat when it is due.
  void Tick();
  void ArmTimer();
  void Say(const std::string& line);
  // Shows the bus's state and counts in the server's metrics (ServerMetrics::bus).
  void CountInMetrics();

  Lobby& lobby_;
  asio::io_context& io_;
  std::string name_;
  std::uint64_t run_;
  std::unique_ptr<NatsBus> bus_;
  RemoteLobbies remote_;
  bool up_ = false;
  // This lobby's roster as published at seq_: names by slot (empty: none), and the slots listed.
  std::uint64_t seq_ = 0;
  std::vector<std::string> published_;
  std::vector<int> listed_;
  std::vector<char> seen_;
  std::int64_t last_beat_ms_ = 0;
  // Asked for (or owed after a large change, or once the bus is back), sent by the next Tick
  // once kSnapshotEveryMs have passed since the last: however often it is asked for.
  bool snapshot_wanted_ = false;
  std::int64_t last_snapshot_ms_ = 0;
  std::uint64_t refused_ = 0;
  std::uint64_t unsent_ = 0;
  bool same_name_said_ = false;
  struct Timer;
  std::unique_ptr<Timer> timer_;
  std::shared_ptr<bool> alive_;
};

// A private message for a player of another lobby (LobbyBus::TellRemote): his full name once it
// is sent, nullopt when the lobby is on no bus or no other lobby has such a player.
std::optional<std::string> TellOtherLobby(Outbox out, std::string_view sender,
                                          std::string_view prefix, std::string_view text);

}  // namespace parlowen
