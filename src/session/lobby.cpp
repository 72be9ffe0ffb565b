#include "session/lobby.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cassert>
#include <chrono>

#include "core/text.h"
#include "session/accounts.h"
#include "session/bans.h"
#include "session/outgoing.h"
#include "session/receive.h"
#include "session/slots.h"
#include "store/account_storage.h"
#include "store/hash_pool.h"
#include "wire/messages.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

// The time one sweep at the end of a turn may spend on the saves of the connections that ended.
// A save is only handed to the store writer (a copy of the slot's fields), so this rarely cuts a
// sweep short; it still bounds a turn when a great many players leave at once.
constexpr std::int64_t kSweepBudgetMs = 5;

constexpr std::string_view kBannedAlert =
    "You have been banned from Parlowen, and can no longer play until it is lifted.";
constexpr std::string_view kTooManyAlert =
    "Too many connections from your address are not logged in.";
constexpr std::string_view kLoginTimeoutAlert = "You did not log in in time.";

}  // namespace

struct Lobby::Wait {
  Wait(asio::io_context& io, std::uint64_t number) : timer(io), id(number) {}
  asio::steady_timer timer;
  std::uint64_t id;
};

struct Lobby::IdleTimer {
  explicit IdleTimer(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  bool armed = false;
};

struct Lobby::SaveTimer {
  explicit SaveTimer(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  bool armed = false;
};

namespace {

std::string AccountKey(const AccountId& account) {
  return ToUpper(account.text);
}

}  // namespace

Lobby::Lobby(LobbyParts parts, const Settings& settings)
    : parts_(parts),
      max_prelogin_(settings.MAX_PRELOGIN_PER_ADDRESS),
      idle_timer_(std::make_unique<IdleTimer>(parts.io)),
      save_timer_(std::make_unique<SaveTimer>(parts.io)) {
  state_.Create(settings);
  state_.LoggingOn = true;
  state_.PublishTo(&parts_.metrics);
  panes_.SetObserver(&parts_.observer);
  const auto slots = static_cast<std::size_t>(settings.MAX_PLAYERS) + 1;
  inputs_.resize(slots);
  held_input_.assign(slots, 0);
  log_budgets_.resize(slots);
}

Lobby::~Lobby() = default;

void Lobby::AssertOnServerThread() const {
  assert(thread_ == std::thread::id() || std::this_thread::get_id() == thread_);
}

void Lobby::Post(std::function<void()> f) {
  asio::post(parts_.io, std::move(f));
}

void Lobby::RunAfter(int slot, std::int64_t delay_ms, std::function<void()> f) {
  AssertOnServerThread();
  const std::uint64_t id = ++last_wait_id_;
  auto wait = std::make_unique<Wait>(parts_.io, id);
  wait->timer.expires_after(std::chrono::milliseconds(delay_ms));
  // A cancelled wait (its connection ended, or a newer wait replaced it) returns without touching
  // the lobby, which may be gone by then. One that had expired already when it was cancelled
  // finds itself no longer in the table, and does not run either.
  wait->timer.async_wait([this, slot, id, f = std::move(f)](const std::error_code& error) {
    if (error) return;
    auto it = waits_.find(slot);
    if (it == waits_.end() || it->second->id != id) return;
    const std::function<void()> run = f;
    waits_.erase(it);  // this handler's timer; the handler itself has been moved out of it
    run();
  });
  waits_[slot] = std::move(wait);
}

void Lobby::StartHold(int slot) {
  if (state_.IsSlotNumber(slot)) held_input_[static_cast<std::size_t>(slot)] = 0;
}

SlotInput* Lobby::Input(int slot) {
  return state_.IsSlotNumber(slot) ? &inputs_[static_cast<std::size_t>(slot)] : nullptr;
}

bool Lobby::InputHeld(int slot) {
  const SlotInput* input = Input(slot);
  return input != nullptr && input->held();
}

bool Lobby::Ending(int slot) const {
  return state_.Phase(slot) == SlotPhase::kEnding;
}

void Lobby::AfterEnded(int slot, std::function<void()> f) {
  AssertOnServerThread();
  if (!Ending(slot)) {
    Post(std::move(f));
    return;
  }
  after_ended_[slot].push_back(std::move(f));
}

void Lobby::EndConnection(int slot, ConnectionEnd how) {
  AssertOnServerThread();
  if (!SlotConnected(*this, slot)) return;
  // From here on the slot is in none of the sets but the files of a player still to be saved.
  state_.SetPhase(slot, SlotPhase::kEnding);
  const bool by_server = how == ConnectionEnd::kClosedByServer || how == ConnectionEnd::kRefused;
  if (how == ConnectionEnd::kClosedByServer || how == ConnectionEnd::kOverflow) {
    panes_.AppendChatLine(Pane::Main,
                          "Connection from " + SlotAddress(*this, slot) + " has been terminated.");
  }
  ended_.push_back({slot, by_server});
  waits_.erase(slot);
  peer_closed_.erase(slot);
  if (!sweep_posted_) {
    sweep_posted_ = true;
    Post([this] { SweepEnded(kSweepBudgetMs); });
  }
}

void Lobby::SweepEnded(std::int64_t budget_ms) {
  AssertOnServerThread();
  sweep_posted_ = false;
  std::vector<Ended> ended;
  ended.swap(ended_);
  const std::int64_t start = parts_.clock.NowMs();
  bool saved = false;
  std::size_t done = 0;
  for (; done < ended.size(); ++done) {
    const Ended& end = ended[done];
    const PlayerSlot& record = *state_.Slot(end.slot);
    if (record.Playing()) {
      if (saved && budget_ms >= 0 && parts_.clock.NowMs() - start >= budget_ms) break;
      saved = true;
      // The save is handed to the store writer and the slot is free at once for the next
      // connection; the account stays held (a login of it waits, or is refused as in play) until
      // the save's outcome is back. The ended connection itself is released from the slot and
      // closed only then: a peer that sees the close finds its account saved. A save that writes
      // nothing is reported; the connection is closed regardless.
      const std::uint64_t id = ++last_wait_id_;
      std::string account = AccountKey(record.Account);
      const bool handed_over = SaveAccount(*this, end.slot, [this, id, account](const Status&) {
                                 SaveDone(id, account);
                               }).ok();
      if (handed_over) {
        saves_outstanding_.insert(std::move(account));
        StartSaveWait(end, id, state_.SlotName(end.slot));
        parts_.observer.OnPlayerLeft(end.slot);
        FreeSlot(end.slot);
        continue;
      }
      parts_.observer.OnPlayerLeft(end.slot);
    }
    FinishEnded(end);
  }
  // Hash work queued for the connections that ended is dropped unrun.
  if (done > 0) parts_.hashes.DropUnwanted();
  if (done == ended.size()) return;
  // The rest, still ending (not connected, not yet saved), go first in the next sweep.
  ended_.insert(ended_.begin(), ended.begin() + static_cast<std::ptrdiff_t>(done), ended.end());
  if (!sweep_posted_) {
    sweep_posted_ = true;
    Post([this] { SweepEnded(kSweepBudgetMs); });
  }
}

void Lobby::StartSaveWait(Ended end, std::uint64_t id, std::string name) {
  SaveWait wait;
  wait.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(save_wait_limit_ms_);
  wait.slot = end.slot;
  wait.connection = parts_.transport.Release(end.slot);
  wait.flush = end.flush;
  wait.name = std::move(name);
  save_waits_.emplace(id, std::move(wait));
  save_deadlines_.push_back(id);
  ArmSaveTimer();
}

// The waits end in the order they began (they all wait as long): one timer for the oldest.
void Lobby::ArmSaveTimer() {
  while (!save_deadlines_.empty() && !save_waits_.contains(save_deadlines_.front())) {
    save_deadlines_.pop_front();
  }
  if (save_timer_->armed || save_deadlines_.empty()) return;
  save_timer_->armed = true;
  save_timer_->timer.expires_at(save_waits_.at(save_deadlines_.front()).deadline);
  // A cancelled wait returns without touching the lobby, which may be gone by then.
  save_timer_->timer.async_wait([this](const std::error_code& error) {
    if (error) return;
    save_timer_->armed = false;
    const auto now = std::chrono::steady_clock::now();
    while (!save_deadlines_.empty()) {
      auto it = save_waits_.find(save_deadlines_.front());
      if (it != save_waits_.end() && it->second.deadline > now) break;
      save_deadlines_.pop_front();
      if (it != save_waits_.end()) SaveTooSlow(it);
    }
    ArmSaveTimer();
  });
}

void Lobby::SaveDone(std::uint64_t id, const std::string& account) {
  AssertOnServerThread();
  if (auto held = saves_outstanding_.find(account); held != saves_outstanding_.end()) {
    saves_outstanding_.erase(held);
  }
  auto it = save_waits_.find(id);
  if (it == save_waits_.end()) return;  // closed already: too slow, or the stop
  parts_.transport.CloseReleased(it->second.connection, it->second.flush);
  save_waits_.erase(it);
}

void Lobby::SaveTooSlow(std::unordered_map<std::uint64_t, SaveWait>::iterator it) {
  AssertOnServerThread();
  const SaveWait& wait = it->second;
  const std::string waited = save_wait_limit_ms_ % 1000 == 0
                                 ? std::to_string(save_wait_limit_ms_ / 1000) + " s"
                                 : std::to_string(save_wait_limit_ms_) + " ms";
  ReportAccountFault("The account of " + Trim(wait.name) + " is not saved after " + waited +
                     " (the disk does not answer): the connection of slot " +
                     std::to_string(wait.slot) + " is closed, and the save stays queued.");
  parts_.transport.CloseReleased(wait.connection, wait.flush);
  save_waits_.erase(it);
}

bool Lobby::LateSaveOutstanding(const AccountId& account) const {
  return !saves_outstanding_.empty() && saves_outstanding_.contains(AccountKey(account));
}

void Lobby::CancelSaveWaits() {
  for (const auto& [id, wait] : save_waits_) {
    parts_.transport.CloseReleased(wait.connection, wait.flush);
  }
  save_waits_.clear();
  save_deadlines_.clear();
  save_timer_->timer.cancel();
  save_timer_->armed = false;
}

void Lobby::ReleaseConnection(int slot) {
  AssertOnServerThread();
  if (!SlotConnected(*this, slot)) return;
  parts_.transport.Close(slot, /*flush=*/true);
  state_.SetPhase(slot, SlotPhase::kFree);
}

void Lobby::FinishEnded(Ended end) {
  AssertOnServerThread();
  parts_.transport.Close(end.slot, end.flush);
  FreeSlot(end.slot);
}

void Lobby::FreeSlot(int slot) {
  state_.SetPhase(slot, SlotPhase::kFree);
  // The record and the input's buffer keep their values, but no more memory than they need;
  // deliveries that waited unhandled go.
  inputs_[static_cast<std::size_t>(slot)].DropWaiting();
  if (auto it = after_ended_.find(slot); it != after_ended_.end()) {
    for (std::function<void()>& f : it->second) Post(std::move(f));
    after_ended_.erase(it);
  }
}

void Lobby::HandleMessage(int slot, std::string_view message) {
  ServerMetrics::Add(parts_.metrics.messages_in);
  if (handler_ == nullptr) return;
  const int outer = handling_;
  handling_ = slot;
  handler_(*this, slot, message);
  handling_ = outer;
  if (!state_.IsSlotNumber(slot)) return;
  const LogBudget& budget = log_budgets_[static_cast<std::size_t>(slot)];
  if (budget.lines > kMaxLogLinesPerWindow && !wire::IsAdministrator(state_.SlotAccess(slot)) &&
      SlotConnected(*this, slot)) {
    KickForFlooding(*this, slot, FloodVerdict::kDataFlooding);
  }
}

void Lobby::ChargeLogLine() {
  if (!state_.IsSlotNumber(handling_)) return;
  LogBudget& budget = log_budgets_[static_cast<std::size_t>(handling_)];
  const std::int64_t now = parts_.clock.NowMs();
  if (budget.window_start == 0 || now >= budget.window_start + kFloodWindowMs) {
    budget.window_start = now;
    budget.lines = 0;
  }
  ++budget.lines;
}

void Lobby::OnConnected(int slot) {
  AssertOnServerThread();
  if (!state_.IsSlotNumber(slot)) return;
  ServerMetrics::Add(parts_.metrics.connections_accepted);
  state_.ResetSlot(slot);
  inputs_[static_cast<std::size_t>(slot)].Reset();
  log_budgets_[static_cast<std::size_t>(slot)] = LogBudget{};
  state_.SetPhase(slot, SlotPhase::kConnected);
  const std::string address = SlotAddress(*this, slot);
  if (AddressBanned(*this, address)) {
    SendAlertAndClose(*this, slot, kBannedAlert);
    return;
  }
  const SlotTicket ticket = TicketFor(*this, slot);
  const bool full = CountWaiting(address) >= static_cast<std::size_t>(max_prelogin_);
  Waiting& waiting = waiting_[address];
  if (full) {
    // One line while the address stays at its cap, not one per connection of a flood.
    if (!waiting.refusal_said) {
      waiting.refusal_said = true;
      panes_.AppendChatLine(Pane::Main, "Connections from " + address +
                                            " are refused: " + std::to_string(max_prelogin_) +
                                            " of them have not logged in.");
    }
    SendToSlot(*this, slot, AlertNotice(kTooManyAlert));
    EndConnection(slot, ConnectionEnd::kRefused);
    return;
  }
  waiting.refusal_said = false;
  waiting.tickets.push_back(ticket);
  arrivals_.push_back({parts_.clock.NowMs(), ticket, address});
  ArmIdleSweep();
  panes_.AppendChatLine(Pane::Main, "Received connection from " + address + ".");
  // The slot is still nameless and bound to no file: nothing is read, and no input is dropped.
  ClearAccount(*this, slot);
}

bool Lobby::BeforeLogin(const SlotTicket& ticket) {
  return TicketValid(*this, ticket) && !state_.Slot(ticket.slot)->Playing();
}

std::size_t Lobby::CountWaiting(const std::string& address) {
  auto it = waiting_.find(address);
  if (it == waiting_.end()) return 0;
  std::erase_if(it->second.tickets, [this](const SlotTicket& t) { return !BeforeLogin(t); });
  const std::size_t count = it->second.tickets.size();
  if (count == 0 && !it->second.refusal_said) waiting_.erase(it);
  return count;
}

void Lobby::SweepIdle() {
  AssertOnServerThread();
  const std::int64_t now = parts_.clock.NowMs();
  while (!arrivals_.empty() && now - arrivals_.front().at_ms >= kLoginTimeoutMs) {
    Arrival arrival = std::move(arrivals_.front());
    arrivals_.pop_front();
    const int slot = arrival.ticket.slot;
    if (BeforeLogin(arrival.ticket)) {
      SlotInput* input = Input(slot);
      if (input != nullptr && input->held()) {
        // A request of it waits for its answer (a login's check): it is looked at again later.
        arrival.at_ms = now;
        arrivals_.push_back(std::move(arrival));
        continue;
      }
      SendAlertAndClose(*this, slot, kLoginTimeoutAlert);
    }
    // The address's list forgets what has ended or logged in; a quiet address goes.
    auto it = waiting_.find(arrival.address);
    if (it != waiting_.end()) {
      it->second.refusal_said = false;
      (void)CountWaiting(arrival.address);
    }
  }
  ArmIdleSweep();
}

void Lobby::ArmIdleSweep() {
  IdleTimer& idle = *idle_timer_;
  if (idle.armed || arrivals_.empty()) return;
  idle.armed = true;
  // Real time for the wait, the lobby's clock for what is due: a fake clock in tests moves
  // without the timer, and they call SweepIdle themselves.
  const std::int64_t due = arrivals_.front().at_ms + kLoginTimeoutMs - parts_.clock.NowMs();
  idle.timer.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(due, 0) + 1));
  idle.timer.async_wait([this](const std::error_code& error) {
    if (error) return;
    idle_timer_->armed = false;
    SweepIdle();
  });
}

void Lobby::StopIdleSweep() {
  AssertOnServerThread();
  arrivals_.clear();
  waiting_.clear();
  idle_timer_->timer.cancel();
  idle_timer_->armed = false;
}

void Lobby::OnDelivered(int slot, std::string_view bytes) {
  ReceiveData(*this, slot, bytes);
  SlotInput* input = Input(slot);
  if (input == nullptr || !input->held() || !SlotConnected(*this, slot)) return;
  std::uint32_t& held = held_input_[static_cast<std::size_t>(slot)];
  held = static_cast<std::uint32_t>(std::min<std::size_t>(held + bytes.size(), kMaxHeldInput + 1));
  if (held > kMaxHeldInput) KickForFlooding(*this, slot, FloodVerdict::kDataFlooding);
}

bool Lobby::InputWaits(int slot) {
  const PlayerSlot* record = state_.Slot(slot);
  const SlotInput* input = Input(slot);
  return record != nullptr && input != nullptr && record->Playing() && SlotConnected(*this, slot) &&
         (input->held() || input->HasWaitingInput());
}

void Lobby::EndAfterInput(int slot) {
  const std::uint64_t id = ++last_wait_id_;
  auto wait = std::make_unique<Wait>(parts_.io, id);
  wait->timer.expires_after(std::chrono::milliseconds(save_wait_limit_ms_));
  // As in RunAfter: a cancelled wait returns without touching the lobby.
  wait->timer.async_wait([this, slot, id](const std::error_code& error) {
    if (error) return;
    auto it = peer_closed_.find(slot);
    if (it == peer_closed_.end() || it->second->id != id) return;
    EndIfPeerClosed(slot);
  });
  peer_closed_[slot] = std::move(wait);
}

bool Lobby::EndIfPeerClosed(int slot) {
  if (peer_closed_.erase(slot) == 0) return false;
  EndConnection(slot, ConnectionEnd::kPeerClosed);
  return true;
}

void Lobby::OnEnded(int slot, TransportEnd how, int error_number, std::string_view description) {
  AssertOnServerThread();
  switch (how) {
    case TransportEnd::kFailed:
      // The operator is told (never blocking); the listener (slot 0) keeps listening.
      parts_.observer.OnSocketError(slot, error_number, std::string(description));
      if (slot >= 1) EndConnection(slot, ConnectionEnd::kFailed);
      return;
    case TransportEnd::kPeerClosed:
      if (InputWaits(slot)) {
        EndAfterInput(slot);
        return;
      }
      EndConnection(slot, ConnectionEnd::kPeerClosed);
      return;
    case TransportEnd::kOverflow:
      EndConnection(slot, ConnectionEnd::kOverflow);
      return;
  }
}

}  // namespace parlowen
