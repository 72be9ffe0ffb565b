/*
 * Refuses attempts after too many wrong passwords, with two independent tallies, one by account
 * and one by address. CountWrongPassword adds to both, and AnswerIfThrottled reads them and
 * answers a refused attempt; both take the time from the lobby's clock. Refusals to one connection
 * are spaced out by holding its slot and sending from a timer, so the slot's ticket is checked
 * again when the timer fires.
 */
#include "session/login_throttle.h"

#include <string>

#include "core/text.h"
#include "session/chat_panes.h"
#include "session/lobby.h"
#include "session/logging.h"
#include "session/outgoing.h"

namespace parlowen {
namespace {

std::string AccountKey(std::string_view account) {
  return ToLower(TrimView(account));
}

}  // namespace

bool LoginThrottle::Throttled(std::string_view account, std::string_view address,
                              std::int64_t now_ms) {
  ForgetOld(now_ms);
  auto a = accounts_.find(AccountKey(account));
  if (a != accounts_.end() && now_ms < a->second.until) return true;
  auto b = addresses_.find(std::string(address));
  return b != addresses_.end() && now_ms < b->second.until;
}

bool LoginThrottle::Count(Record& record, int limit, std::int64_t now_ms) {
  // A failure exactly kWindowMs old is out of the window: at 60000, one counted at 0 goes and one
  // at 1 stays.
  while (!record.failures.empty() && record.failures.front() <= now_ms - kWindowMs) {
    record.failures.pop_front();
  }
  record.failures.push_back(now_ms);
  // The newest `limit` times are enough to tell that the limit is reached, and the queue stays
  // bounded.
  if (record.failures.size() > static_cast<std::size_t>(limit)) record.failures.pop_front();
  if (record.failures.size() < static_cast<std::size_t>(limit)) return false;
  // Read before `until` moves: each failure at the limit extends the throttle, but only one that
  // finds none running returns true. With limit 5, failures at 0, 1000, 2000, 3000 and 4000 end in
  // true with `until` 64000; another at 5000 moves it to 65000 and returns false.
  const bool running = now_ms < record.until;
  record.until = now_ms + kWindowMs;
  return !running;
}

LoginThrottle::Started LoginThrottle::RecordFailure(std::string_view account,
                                                    std::string_view address, std::int64_t now_ms) {
  // Sweeps before Count gets references into the maps, which an erase could leave dangling.
  ForgetOld(now_ms);
  Started started;
  started.account = Count(accounts_[AccountKey(account)], kAccountLimit, now_ms);
  started.address = Count(addresses_[std::string(address)], kAddressLimit, now_ms);
  return started;
}

std::int64_t LoginThrottle::ReplyDelay(int slot, std::uint64_t generation, std::int64_t now_ms) {
  ForgetOld(now_ms);
  Pace& pace = replies_[slot];
  // A booking left by the slot's earlier connection has another generation and delays nobody.
  // Calls of one connection at 10000, 10200 and 10300 return 0, 800 and 1700.
  const std::int64_t at =
      pace.generation == generation && pace.next_ms > now_ms ? pace.next_ms : now_ms;
  pace.generation = generation;
  pace.next_ms = at + kReplyIntervalMs;
  return at - now_ms;
}

// At most once a window, everything that can no longer throttle or pace anybody goes.
void LoginThrottle::ForgetOld(std::int64_t now_ms) {
  if (now_ms - last_cleanup_ms_ < kWindowMs) return;
  last_cleanup_ms_ = now_ms;
  auto spent = [now_ms](const auto& entry) {
    const Record& record = entry.second;
    // A record below its limit still has `until` 0, so its newest failure must have left the
    // window as well, or a running count would be lost.
    return now_ms >= record.until &&
           (record.failures.empty() || record.failures.back() <= now_ms - kWindowMs);
  };
  std::erase_if(accounts_, spent);
  std::erase_if(addresses_, spent);
  std::erase_if(replies_, [now_ms](const auto& entry) { return entry.second.next_ms <= now_ms; });
}

bool AnswerIfThrottled(Lobby& lobby, const SlotTicket& ticket, std::string_view account,
                       std::int32_t number, bool held) {
  const std::int64_t now = lobby.clock().NowMs();
  LoginThrottle& throttle = lobby.throttle();
  if (!throttle.Throttled(account, SlotAddress(lobby, ticket.slot), now)) return false;
  const std::int64_t delay = throttle.ReplyDelay(ticket.slot, ticket.generation, now);
  if (delay == 0) {
    SendPlainNotice(lobby, ticket.slot, kThrottledReply, number);
    if (held) ReleaseSlot(lobby, ticket);
    return true;
  }
  // While the slot is held its further input waits, so the connection cannot pile up refused
  // attempts.
  if (!held) HoldSlot(lobby, ticket.slot);
  lobby.RunAfter(ticket.slot, delay, [&lobby, ticket, number] {
    // The connection may have ended during the delay; a new one in the slot must neither get this
    // reply nor be released by it.
    if (!TicketValid(lobby, ticket)) return;
    SendPlainNotice(lobby, ticket.slot, kThrottledReply, number);
    ReleaseSlot(lobby, ticket);
  });
  return true;
}

void CountWrongPassword(Lobby& lobby, int slot, std::string_view account) {
  const std::string address = SlotAddress(lobby, slot);
  const LoginThrottle::Started started =
      lobby.throttle().RecordFailure(account, address, lobby.clock().NowMs());
  auto report = [&lobby](const std::string& line) {
    AppendLog(lobby, line, kAdminLog);
    lobby.panes().AppendChatLine(Pane::Main, line);
  };
  // The account name has passed the name rule: it keeps the line one line.
  if (started.account) {
    report("Logins to account " + Trim(account) + " are throttled for a minute after " +
           std::to_string(LoginThrottle::kAccountLimit) + " failed passwords.");
  }
  if (started.address) {
    report("Logins from " + address + " are throttled for a minute after " +
           std::to_string(LoginThrottle::kAddressLimit) + " failed passwords.");
  }
}

}  // namespace parlowen
