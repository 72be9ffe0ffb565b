#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// The counters and gauges of a running server, in one place that every layer can reach: the
// session and protocol layers count what happens, and the metrics endpoint (server/metrics_http.h)
// or any other reader shows them.
namespace parlowen {

// How a login request was answered.
enum class LoginOutcome : std::uint8_t {
  kOk,           // in play
  kBadPassword,  // the password did not match
  kThrottled,    // too many wrong passwords for the account or the address
  kUnreadable,   // the account file could not be read
  kNoAccount,    // no such account (or it was replaced while the password was checked)
  kInPlay,       // the account plays on another connection
  kBadName,      // the name breaks the account name rule
  kOutdated,     // the client's version is too old
  kWrongCodes,   // wrong authenticity codes: alerted and closed
};
inline constexpr std::size_t kLoginOutcomes = 9;

// Why a connection was kicked. The text a kick announces may come from an administrator or the
// operator; this is its cause, from a closed set.
enum class KickReason : std::uint8_t {
  kDataFlooding,      // input past its byte limits
  kPacketFlooding,    // too many messages in the flood window
  kAdminCloning,      // a word above the sender's access level
  kUnknownWord,       // a word the server does not know, from a player in play
  kTextModification,  // a chat text with characters outside the printable range
  kAdministrator,     // an administrator's kickplayer
  kOperator,          // the operator's kick
};
inline constexpr std::size_t kKickReasons = 7;

// Who made a ban.
enum class BanSource : std::uint8_t {
  kAdministrator,  // an administrator's banplayer
  kOperator,       // the operator's ban
};
inline constexpr std::size_t kBanSources = 2;

// Owned by the composition root, which outlives every writer and reader. Threads: each value is
// written by one thread only (the server thread, unless said otherwise) and may be read by any
// thread at any time. Every access is a relaxed atomic: a reader sees each value as it was a
// moment ago, never a torn one, and no writer ever waits for a reader.
struct ServerMetrics {
  using Counter = std::atomic<std::uint64_t>;

  // A plain load and store, not a locked read-modify-write: each value has one writer, so
  // nothing is lost, and the hot path (one addition per fan-out) pays no more than for an int.
  static void Add(Counter& counter, std::uint64_t n = 1) {
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  static void Set(Counter& gauge, std::uint64_t value) {
    gauge.store(value, std::memory_order_relaxed);
  }
  static std::uint64_t Read(const Counter& value) { return value.load(std::memory_order_relaxed); }

  void CountLogin(LoginOutcome outcome) { Add(logins[static_cast<std::size_t>(outcome)]); }
  void CountKick(KickReason reason) { Add(kicks[static_cast<std::size_t>(reason)]); }
  void CountBan(BanSource source) { Add(bans[static_cast<std::size_t>(source)]); }

  // Gauges the slot table keeps current (session/server_state.h).
  Counter players_in_play{0};  // playing slots
  Counter connections{0};      // connected slots that have not ended
  // Counters.
  Counter connections_accepted{0};  // connections placed on a slot
  Counter messages_in{0};           // complete client messages handed to the handlers
  Counter messages_out{0};          // messages queued for a connection (a fan-out counts each)
  Counter saves_failed{0};          // account saves that wrote nothing
  std::array<Counter, kLoginOutcomes> logins{};
  std::array<Counter, kKickReasons> kicks{};
  std::array<Counter, kBanSources> bans{};

  // The lobby bus (session/lobby_bus.h), written by it on the server thread; all 0 and not shown
  // when the lobby is on no bus.
  struct Bus {
    Counter joined{0};          // 1 once the lobby is on a bus
    Counter connected{0};       // 1 while the bus answers
    Counter other_lobbies{0};   // lobbies heard from lately
    Counter remote_players{0};  // their players in play, as their last beats said
    Counter refused{0};         // messages from the bus refused as malformed
    Counter lost{0};            // messages that did not go out, or were dropped unread
  } bus;
};

}  // namespace parlowen
