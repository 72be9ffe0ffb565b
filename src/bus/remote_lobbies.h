#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bus/bus_messages.h"

// What one lobby knows of the others on the bus: for each, its players in play (slot and name)
// as its roster messages tell them, and its count. No threads, no bus: the lobby feeds it what it
// hears and the time, and asks it. Server thread only (as every user of it).
namespace parlowen {

class RemoteLobbies {
 public:
  // A lobby not heard from for this long is forgotten (its process ended, or the bus is away).
  static constexpr std::int64_t kForgetMs = 5000;
  // A lobby is asked for its roster again at most this often.
  static constexpr std::int64_t kAskEveryMs = 1000;
  // The most other lobbies kept; one heard past it is not listened to.
  static constexpr std::size_t kMaxLobbies = 256;

  RemoteLobbies(std::string self, std::uint64_t run) : self_(std::move(self)), run_(run) {}

  enum class Verdict {
    kOk,           // taken in
    kAskAgain,     // the roster of `origin` is not whole (a gap, a restart): ask it for it
    kSameName,     // another process calls itself by this lobby's own name
    kNotListened,  // too many lobbies, or this lobby's own message
  };
  Verdict Hear(const std::string& origin, const RosterNews& news, std::int64_t now_ms);

  // Forgets the lobbies not heard from since now_ms - kForgetMs.
  void ForgetSilent(std::int64_t now_ms);
  void Clear() { lobbies_.clear(); }

  // The players in play on the other lobbies, as they last said.
  int Total() const;
  std::size_t size() const { return lobbies_.size(); }
  // The lobbies whose roster is whole: their players can be found by FindByPrefix.
  std::size_t Known() const;

  // The player of another lobby whose name begins with `prefix` (both trimmed, letter case
  // ignored): the lobbies in ascending order of their names (byte order), and within one, its
  // lowest slot. nullopt when none.
  struct Found {
    std::string lobby;
    std::string name;
  };
  std::optional<Found> FindByPrefix(std::string_view prefix) const;

 private:
  struct Peer {
    std::uint64_t run = 0;
    std::uint64_t seq = 0;
    bool whole = false;  // names_ is the roster at seq
    int count = 0;
    std::int64_t heard_ms = 0;
    std::optional<std::int64_t> asked_ms;
    std::map<int, std::string> names;  // by slot
    // A snapshot coming in parts.
    bool taking = false;
    std::uint64_t taking_seq = 0;
    int next_part = 0;
    int parts = 0;
    std::map<int, std::string> taken;
  };
  Verdict AskAgain(Peer& peer, std::int64_t now_ms);
  Verdict TakeSnapshotPart(Peer& peer, const RosterNews& news, std::int64_t now_ms);

  std::string self_;
  std::uint64_t run_;
  std::map<std::string, Peer> lobbies_;
};

}  // namespace parlowen
