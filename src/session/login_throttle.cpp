/*
 * Counts wrong passwords per account-and-address pair, per address and per account, and turns the
 * counts into refusals, spaced turns and paced replies. AdmitRequest asks Refused first and books
 * a turn only for a request that gets through; a wrong password comes back through
 * CountWrongPassword, whose counts shape the next Refused. The throttle classes work on the times
 * passed in, while the free functions supply the lobby's clock, hold and release slots and send
 * the replies. Work put off to a timer checks its SlotTicket again before touching the slot, since
 * the connection may have ended meanwhile.
 */
#include "session/login_throttle.h"

#include <string>

#include "core/text.h"
#include "session/chat_panes.h"
#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "session/logging.h"
#include "session/outgoing.h"
#include "store/hash_pool.h"

namespace parlowen {
namespace {

// Trimming and lowercasing give every spelling of a name one record; otherwise " Bob" and "bob"
// would be counted apart.
std::string AccountKey(std::string_view account) {
  return ToLower(TrimView(account));
}

// An account key holds no LF (the name rule), so the pair's key is unambiguous.
std::string PairKey(std::string_view account, std::string_view address) {
  return AccountKey(account) + '\n' + std::string(address);
}

// Everything that can no longer lock, guard or pace anybody.
bool Spent(const ThrottleRecord& record, std::int64_t window_ms, std::int64_t now_ms) {
  // The last condition keeps a record whose booked turns reach past the end of the guard: were it
  // erased, a new guard could hand out the same moments again.
  return !record.Locked(now_ms) && !record.Recent(window_ms, now_ms) && record.next_turn <= now_ms;
}

// The pointer leads into the map and is good only until that record is erased, so callers run
// ForgetOld first and look up afterwards.
template <typename Map>
ThrottleRecord* Find(Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// The deque keeps at most `limit` times, so a full one means that the last `limit` events lie
// within the window. With limit 5 and a window of 60000, events at 0, 10000, 20000, 30000 and
// 40000 set `until` to 100000 and return true. A sixth at 60000 drops the one at 0, still finds
// five and moves `until` to 120000, but returns false. Had the sixth come at 95000, only two would
// be left and `until` would stay at 100000.
bool ThrottleRecord::Count(int limit, std::int64_t window_ms, std::int64_t now_ms) {
  while (!events.empty() && events.front() <= now_ms - window_ms) events.pop_front();
  events.push_back(now_ms);
  if (events.size() > static_cast<std::size_t>(limit)) events.pop_front();
  if (events.size() < static_cast<std::size_t>(limit)) return false;
  // Read before `until` moves, since afterwards the record would look locked in either case.
  const bool running = Locked(now_ms);
  until = now_ms + window_ms;
  return !running;
}

// For an account record, Locked means the guard, which refuses only a pair with a failure inside
// the window. An address with no such failure falls through to false and is left to BookTurn.
bool LoginThrottle::Refused(std::string_view account, std::string_view address,
                            std::int64_t now_ms) {
  ForgetOld(now_ms);
  const ThrottleRecord* by_address = Find(addresses_, std::string(address));
  if (by_address != nullptr && by_address->Locked(now_ms)) return true;
  const ThrottleRecord* pair = Find(pairs_, PairKey(account, address));
  if (pair != nullptr && pair->Locked(now_ms)) return true;
  const ThrottleRecord* guarded = Find(accounts_, AccountKey(account));
  return guarded != nullptr && guarded->Locked(now_ms) && pair != nullptr &&
         pair->Recent(kWindowMs, now_ms);
}

// Five requests at 100000 with no turn booked get 0, 5000, 10000, 15000 and 20000, the last just
// inside the horizon; a sixth would wait 25000, so it gets nothing and next_turn stays as it is.
// Turns belong to the account, so the address plays no part.
std::optional<std::int64_t> LoginThrottle::BookTurn(std::string_view account, std::string_view,
                                                    std::int64_t now_ms) {
  ForgetOld(now_ms);
  ThrottleRecord* guarded = Find(accounts_, AccountKey(account));
  if (guarded == nullptr || !guarded->Locked(now_ms)) return 0;
  const std::int64_t turn = guarded->next_turn > now_ms ? guarded->next_turn : now_ms;
  if (turn - now_ms > kGuardHorizonMs) return std::nullopt;
  guarded->next_turn = turn + kGuardIntervalMs;
  return turn - now_ms;
}

// A failure counts under all three keys, whatever the others have reached, and operator[] creates
// a missing record. The pair record made here is what Refused consults for a guarded account.
LoginThrottle::Started LoginThrottle::RecordFailure(std::string_view account,
                                                    std::string_view address, std::int64_t now_ms) {
  ForgetOld(now_ms);
  Started started;
  started.pair = pairs_[PairKey(account, address)].Count(kPairLimit, kWindowMs, now_ms);
  started.address = addresses_[std::string(address)].Count(kAddressLimit, kWindowMs, now_ms);
  started.account = accounts_[AccountKey(account)].Count(kAccountLimit, kWindowMs, now_ms);
  return started;
}

// A stored pace applies only to the generation that made it, so a new connection on a reused slot
// does not inherit a wait. Calls for one connection at 1000, 1300 and 1400 return 0, 700 and 1600,
// which puts the replies at 1000, 2000 and 3000.
std::int64_t LoginThrottle::ReplyDelay(int slot, std::uint64_t generation, std::int64_t now_ms) {
  ForgetOld(now_ms);
  Pace& pace = replies_[slot];
  const std::int64_t at =
      pace.generation == generation && pace.next_ms > now_ms ? pace.next_ms : now_ms;
  pace.generation = generation;
  pace.next_ms = at + kReplyIntervalMs;
  return at - now_ms;
}

// At most once a window, everything that can no longer refuse, guard or pace anybody goes.
void LoginThrottle::ForgetOld(std::int64_t now_ms) {
  // Putting the cleanup off costs only memory: lookups compare times themselves, so an expired
  // record refuses nobody.
  if (now_ms - last_cleanup_ms_ < kWindowMs) return;
  last_cleanup_ms_ = now_ms;
  auto spent = [now_ms](const auto& entry) { return Spent(entry.second, kWindowMs, now_ms); };
  std::erase_if(pairs_, spent);
  std::erase_if(addresses_, spent);
  std::erase_if(accounts_, spent);
  std::erase_if(replies_, [now_ms](const auto& entry) { return entry.second.next_ms <= now_ms; });
}

bool AddressRate::Locked(std::string_view address, std::int64_t now_ms) {
  ForgetOld(now_ms);
  const ThrottleRecord* record = Find(addresses_, std::string(address));
  return record != nullptr && record->Locked(now_ms);
}

bool AddressRate::Record(std::string_view address, std::int64_t now_ms) {
  ForgetOld(now_ms);
  return addresses_[std::string(address)].Count(limit_, kWindowMs, now_ms);
}

void AddressRate::ForgetOld(std::int64_t now_ms) {
  if (now_ms - last_cleanup_ms_ < kWindowMs) return;
  last_cleanup_ms_ = now_ms;
  // This class books no turns, so next_turn stays 0 and Spent comes down to the lock and the
  // window.
  std::erase_if(addresses_,
                [now_ms](const auto& entry) { return Spent(entry.second, kWindowMs, now_ms); });
}

bool AnswerIfThrottled(HeldRequest request, LoginThrottle& throttle, const SlotTicket& ticket,
                       std::string_view account, std::int32_t number, bool held) {
  Lobby& lobby = LobbyInternals::Of(request);
  const std::int64_t now = lobby.clock().NowMs();
  if (!throttle.Refused(account, SlotAddress(lobby, ticket.slot), now)) return false;
  const std::int64_t delay = throttle.ReplyDelay(ticket.slot, ticket.generation, now);
  if (delay == 0) {
    SendPlainNotice(lobby, ticket.slot, kThrottledReply, number);
    if (held) ReleaseSlot(lobby, ticket);
    return true;
  }
  // Holding the slot makes the connection's further input wait until the reply has gone.
  if (!held) HoldSlot(lobby, ticket.slot);
  lobby.RunAfter(ticket.slot, delay, [&lobby, ticket, number] {
    if (!TicketValid(lobby, ticket)) return;
    SendPlainNotice(lobby, ticket.slot, kThrottledReply, number);
    ReleaseSlot(lobby, ticket);
  });
  return true;
}

// `go` must own whatever it uses, because it may run from a timer after the caller's arguments are
// gone.
bool AdmitRequest(HeldRequest request, LoginThrottle& throttle, const SlotTicket& ticket,
                  std::string_view account, std::int32_t number, std::function<void()> go) {
  Lobby& lobby = LobbyInternals::Of(request);
  if (AnswerIfThrottled(lobby, throttle, ticket, account, number, /*held=*/false)) return true;
  const std::int64_t now = lobby.clock().NowMs();
  // An empty result means no turn and 0 means go now, so the optional is tested before its value.
  const std::optional<std::int64_t> wait =
      throttle.BookTurn(account, SlotAddress(lobby, ticket.slot), now);
  if (!wait) {
    // Every turn within the horizon is booked: refused as a throttled request, paced the same way.
    const std::int64_t delay = throttle.ReplyDelay(ticket.slot, ticket.generation, now);
    HoldSlot(lobby, ticket.slot);
    lobby.RunAfter(ticket.slot, delay, [&lobby, ticket, number] {
      if (!TicketValid(lobby, ticket)) return;
      SendPlainNotice(lobby, ticket.slot, kThrottledReply, number);
      ReleaseSlot(lobby, ticket);
    });
    return true;
  }
  if (*wait == 0) {
    go();
    return false;
  }
  // Here `go` finds the slot held, unlike in the direct call above, and nothing in this function
  // releases it.
  HoldSlot(lobby, ticket.slot);
  lobby.RunAfter(ticket.slot, *wait, [&lobby, ticket, go = std::move(go)] {
    if (TicketValid(lobby, ticket)) go();
  });
  return false;
}

// The throttle is asked again because failures counted while the work was queued may have started
// a lock since. A null `throttle` skips that question and leads to kBusyReply.
void AnswerRefusedWork(HeldRequest request, LoginThrottle* throttle, const SlotTicket& ticket,
                       std::string_view account, std::int32_t number) {
  Lobby& lobby = LobbyInternals::Of(request);
  if (!TicketValid(lobby, ticket)) return;
  if (throttle != nullptr &&
      AnswerIfThrottled(lobby, *throttle, ticket, account, number, /*held=*/true)) {
    return;
  }
  SendPlainNotice(lobby, ticket.slot, kBusyReply, number);
  ReleaseSlot(lobby, ticket);
}

// One failure can start several locks, and each gets its own line. Failures during a running lock
// start nothing, so they are counted without a report.
void CountWrongPassword(HeldRequest request, LoginThrottle& throttle, int slot,
                        std::string_view account, std::string_view what) {
  Lobby& lobby = LobbyInternals::Of(request);
  const std::string address = SlotAddress(lobby, slot);
  const LoginThrottle::Started started =
      throttle.RecordFailure(account, address, lobby.clock().NowMs());
  auto report = [&lobby](const std::string& line) {
    AppendLog(lobby, line, kAdminLog);
    lobby.panes().AppendChatLine(Pane::Main, line);
  };
  // The account name has passed the name rule: it keeps the line one line.
  const std::string name = Trim(account);
  const std::string subject = std::string(what) + " to account " + name;
  if (started.pair) {
    report(subject + " from " + address + " are throttled for a minute after " +
           std::to_string(LoginThrottle::kPairLimit) + " failed passwords.");
  }
  if (started.address) {
    report(std::string(what) + " from " + address + " are throttled for a minute after " +
           std::to_string(LoginThrottle::kAddressLimit) + " failed passwords.");
  }
  if (started.account) {
    report(subject + " are slowed for a minute after " +
           std::to_string(LoginThrottle::kAccountLimit) + " failed passwords.");
  }
  // Checks already queued that the new lock refuses cost no hash: they are answered now.
  if (started.pair || started.address || started.account) {
    // Has to follow RecordFailure, so that the new lock is in place when the queued work is
    // judged.
    lobby.hashes().DropUnwanted();
  }
}

}  // namespace parlowen
