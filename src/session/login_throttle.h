#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "session/slots.h"
#include "session/views.h"

// Throttled password guessing, aimed at the guesser and never at the account's owner. Wrong
// passwords are counted over a sliding minute in three ways:
//
//   account and address together   5 lock that address out of that account for a minute
//   address, over any accounts     20 lock the address out of every account for a minute
//   account, from any addresses    10 put the account under guard for a minute
//
// Under guard, an address that has failed on the account within the minute is refused, and one
// that has not gets its check in a turn: turns are kGuardIntervalMs apart for the whole account,
// booked up to kGuardHorizonMs ahead, so that the owner from an address of his own waits his turn
// instead of being locked out, while guesses from any number of addresses stay bounded (10, then
// 12 a minute: one a turn, each from an address that has not guessed before). A connection that
// keeps trying while refused gets at most one reply a second.
//
// A lobby keeps one LoginThrottle for logins and another for deletes, so that one never locks the
// other. Only requests that carry the right authenticity codes reach either.
namespace parlowen {

inline constexpr std::string_view kThrottledReply = "Too many failed logins, please wait a minute.";
// A request refused because its address has too many requests waiting for the hash workers.
inline constexpr std::string_view kBusyReply =
    "Too many requests from your address at once, please try again.";

// Counts of one key over a sliding window: a record starts a lock once `limit` events fall within
// kWindowMs, lasting kWindowMs from the last of them.
struct ThrottleRecord {
  std::deque<std::int64_t> events;  // within the window, oldest first
  std::int64_t until = 0;           // locked while now < until
  std::int64_t next_turn = 0;       // the account's next free guarded turn

  // Counts one event; true when it starts a lock (one running already is not started again).
  bool Count(int limit, std::int64_t window_ms, std::int64_t now_ms);
  bool Locked(std::int64_t now_ms) const { return now_ms < until; }
  bool Recent(std::int64_t window_ms, std::int64_t now_ms) const {
    return !events.empty() && events.back() > now_ms - window_ms;
  }
};

// The counts and the locks, over the monotonic milliseconds the caller passes in; no clock, no
// lobby. Its memory is bounded by the keys seen within the last minute: records that have run
// out are forgotten as time passes. Single-threaded.
class LoginThrottle {
 public:
  static constexpr int kPairLimit = 5;
  static constexpr int kAddressLimit = 20;
  static constexpr int kAccountLimit = 10;
  static constexpr std::int64_t kWindowMs = 60000;
  static constexpr std::int64_t kGuardIntervalMs = 5000;
  static constexpr std::int64_t kGuardHorizonMs = 20000;
  static constexpr std::int64_t kReplyIntervalMs = 1000;

  // True when a request for the account (a name: trimmed, letter case ignored) from the address
  // is refused now: the address or the pair is locked, or the account is under guard and the
  // address has failed on it within the minute. Changes no count.
  bool Refused(std::string_view account, std::string_view address, std::int64_t now_ms);

  // For a request that Refused() lets through: the milliseconds it waits for its turn (0: it goes
  // now; always 0 while the account is not under guard), or nothing when no turn is free within
  // kGuardHorizonMs. A turn given is booked.
  std::optional<std::int64_t> BookTurn(std::string_view account, std::string_view address,
                                       std::int64_t now_ms);

  // Counts one wrong password for the account from the address, and says which locks it started
  // (each start is reported once).
  struct Started {
    bool pair = false;
    bool address = false;
    bool account = false;  // the guard
  };
  Started RecordFailure(std::string_view account, std::string_view address, std::int64_t now_ms);

  // Books the next throttle reply of one connection (slot and generation): the milliseconds to
  // wait before sending it, 0 when it may go now, so that replies are kReplyIntervalMs apart.
  std::int64_t ReplyDelay(int slot, std::uint64_t generation, std::int64_t now_ms);

 private:
  struct Pace {
    std::uint64_t generation = 0;
    std::int64_t next_ms = 0;  // the earliest time of the connection's next reply
  };
  void ForgetOld(std::int64_t now_ms);

  std::unordered_map<std::string, ThrottleRecord> pairs_;
  std::unordered_map<std::string, ThrottleRecord> addresses_;
  std::unordered_map<std::string, ThrottleRecord> accounts_;
  std::unordered_map<int, Pace> replies_;
  std::int64_t last_cleanup_ms_ = 0;
};

// Events per address over a sliding minute, for requests that cost a hash whatever their outcome
// (account creation): `limit` of them lock the address for a minute after the last. Memory as
// LoginThrottle's. Single-threaded.
class AddressRate {
 public:
  static constexpr std::int64_t kWindowMs = LoginThrottle::kWindowMs;
  explicit AddressRate(int limit) : limit_(limit) {}

  bool Locked(std::string_view address, std::int64_t now_ms);
  // Counts one event; true when it starts the lock.
  bool Record(std::string_view address, std::int64_t now_ms);
  int limit() const { return limit_; }

 private:
  void ForgetOld(std::int64_t now_ms);
  int limit_;
  std::unordered_map<std::string, ThrottleRecord> addresses_;
  std::int64_t last_cleanup_ms_ = 0;
};

class Lobby;

// The lobby's use of a throttle (Lobby::login_throttle(), Lobby::delete_throttle()). Server thread
// only.
//
// When the throttle refuses the request (Refused): answers kThrottledReply with `number` and
// returns true. The reply goes at once, or, a second after this connection's previous throttle
// reply, with the slot held until then. `held`: the slot is held already (for the hash workers),
// and is released once the reply has gone.
bool AnswerIfThrottled(HeldRequest request, LoginThrottle& throttle, const SlotTicket& ticket,
                       std::string_view account, std::int32_t number, bool held);

// Admits a request for the account from the ticket's connection: answers it as AnswerIfThrottled
// does when it is refused or no guarded turn is free, and returns true; otherwise runs `go` now,
// or, with the slot held, once its turn has come (nothing runs when the connection has ended by
// then), and returns false.
bool AdmitRequest(HeldRequest request, LoginThrottle& throttle, const SlotTicket& ticket,
                  std::string_view account, std::int32_t number, std::function<void()> go);

// Answers a request whose hash work was refused or dropped unrun (HashClient::refused): the
// throttle's reply when it refuses the request now, kBusyReply otherwise; the held slot is
// released. Nothing when the connection has gone.
void AnswerRefusedWork(HeldRequest request, LoginThrottle* throttle, const SlotTicket& ticket,
                       std::string_view account, std::int32_t number);

// Counts a wrong password for the account from the slot's address. A lock it starts gets one
// line in logs/admin.txt and on the Main pane, naming the account or the address; `what` names
// the requests ("Logins", "Deletes"). Hash work that the new lock refuses is dropped (and
// answered) at once.
void CountWrongPassword(HeldRequest request, LoginThrottle& throttle, int slot,
                        std::string_view account, std::string_view what);

}  // namespace parlowen
