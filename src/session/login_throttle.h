#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "session/slots.h"

// Throttled password guessing. Wrong passwords are counted per account and per client address
// over a sliding minute; once an account has 5 of them, or an address 20, further logins and
// deletes for that account (or from that address) are refused without any password check until
// a minute has passed since the last wrong password. A connection that keeps trying while
// throttled gets at most one reply a second.
namespace parlowen {

inline constexpr std::string_view kThrottledReply = "Too many failed logins, please wait a minute.";

// The counts and the throttles, over the monotonic milliseconds the caller passes in; no clock,
// no lobby. Its memory is bounded by the keys seen within the last minute: records that have run
// out are forgotten as time passes. Single-threaded.
class LoginThrottle {
 public:
  static constexpr int kAccountLimit = 5;
  static constexpr int kAddressLimit = 20;
  static constexpr std::int64_t kWindowMs = 60000;
  static constexpr std::int64_t kReplyIntervalMs = 1000;

  // True while the account (a name: trimmed, letter case ignored) or the address is throttled.
  bool Throttled(std::string_view account, std::string_view address, std::int64_t now_ms);

  // Counts one wrong password for the account from the address, and says which throttle it
  // started (each start is reported once; a throttle running already is not started again).
  struct Started {
    bool account = false;
    bool address = false;
  };
  Started RecordFailure(std::string_view account, std::string_view address, std::int64_t now_ms);

  // Books the next throttle reply of one connection (slot and generation): the milliseconds to
  // wait before sending it, 0 when it may go now, so that replies are kReplyIntervalMs apart.
  std::int64_t ReplyDelay(int slot, std::uint64_t generation, std::int64_t now_ms);

 private:
  struct Record {
    std::deque<std::int64_t> failures;  // within the window, oldest first
    std::int64_t until = 0;             // throttled while now < until
  };
  struct Pace {
    std::uint64_t generation = 0;
    std::int64_t next_ms = 0;  // the earliest time of the connection's next reply
  };
  static bool Count(Record& record, int limit, std::int64_t now_ms);
  void ForgetOld(std::int64_t now_ms);

  std::unordered_map<std::string, Record> accounts_;
  std::unordered_map<std::string, Record> addresses_;
  std::unordered_map<int, Pace> replies_;
  std::int64_t last_cleanup_ms_ = 0;
};

class Lobby;

// The lobby's use of its throttle (Lobby::throttle()). Server thread only.
//
// When the account or the slot's address is throttled: answers kThrottledReply with `number`
// and returns true. The reply goes at once, or, a second after this connection's previous
// throttle reply, with the slot held until then. `held`: the slot is held already (for the hash
// workers), and is released once the reply has gone.
bool AnswerIfThrottled(Lobby& lobby, const SlotTicket& ticket, std::string_view account,
                       std::int32_t number, bool held);

// Counts a wrong password for the account from the slot's address. A throttle it starts gets one
// line in logs/admin.txt and on the Main pane, naming the account or the address.
void CountWrongPassword(Lobby& lobby, int slot, std::string_view account);

}  // namespace parlowen
