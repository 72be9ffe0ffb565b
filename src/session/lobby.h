#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/server_metrics.h"
#include "core/settings.h"
#include "net/framing.h"
#include "net/transport.h"
#include "session/chat_panes.h"
#include "session/login_throttle.h"
#include "session/receive.h"
#include "session/server_observer.h"
#include "session/server_state.h"
#include "session/slots.h"

namespace asio {
class io_context;
}

namespace parlowen {

class AccountStorage;
class AuthCodes;
class BanStore;
class EventLog;
class HashPool;
class Lobby;
class LobbyBus;

// What the session layer hands each complete client message to (the protocol's dispatcher).
using MessageHandler = void (*)(Lobby&, int slot, std::string_view message);

// What a Lobby works with; every part is owned by the composition root and outlives the Lobby.
struct LobbyParts {
  asio::io_context& io;
  Transport& transport;
  Clock& clock;
  ServerObserver& observer;
  const DataFolder& folder;
  const AuthCodes& auth;
  AccountStorage& accounts;
  HashPool& hashes;
  BanStore& bans;
  EventLog& log;
  ServerMetrics& metrics;
};

// How a connection ended, for EndConnection.
enum class ConnectionEnd {
  kClosedByServer,  // CloseSlot: the Main-pane line, queued output flushed first
  kOverflow,        // the peer did not read: the Main-pane line, closed at once
  kPeerClosed,      // no line, closed at once
  kFailed,          // no line (the error was reported), closed at once
  kRefused,         // refused as it came (too many from its address): no line, output flushed
};

// The players and their connections: the slot and room tables, the chat panes, and the policy of
// a connection's life (accept, ban check, input, end). It owns the state and reaches the stores,
// the clock and the transport through the parts it was given. Handlers get narrow views of it
// (views.h), operator commands the lobby itself; neither reaches the transport, the inputs or the
// hold, which are the session's own (lobby_internal.h).
//
// Threads: everything runs on the server thread (the one that runs `io`); AssertOnServerThread()
// checks it in debug builds once BindToCurrentThread() has named that thread.
//
// Ending a connection (EndConnection) only marks the slot: from then on it is no longer
// connected, its input is dropped and nothing more is sent to it. A sweep posted to the end of the
// current loop turn then hands the account of a slot that was playing to the store writer, tells
// the front end, frees the slot and closes the connection (a saved one once its save is in the
// file: until then it is kept apart from the slot, which already serves the next connection), so
// no send, fan-out or handler ever runs a save or a close in its middle.
class Lobby final : public TransportEvents {
 public:
  Lobby(LobbyParts parts, const Settings& settings);
  Lobby(const Lobby&) = delete;
  Lobby& operator=(const Lobby&) = delete;
  ~Lobby() override;

  void SetMessageHandler(MessageHandler handler) { handler_ = handler; }
  void BindToCurrentThread() { thread_ = std::this_thread::get_id(); }
  void AssertOnServerThread() const;

  ServerState& state() { return state_; }
  const ServerState& state() const { return state_; }
  ChatPanes& panes() { return panes_; }
  Clock& clock() { return parts_.clock; }
  ServerObserver& observer() { return parts_.observer; }
  const DataFolder& folder() const { return parts_.folder; }
  const AuthCodes& auth() const { return parts_.auth; }
  AccountStorage& accounts() { return parts_.accounts; }
  // The hash workers (their queues: work for connections that ended is dropped).
  HashPool& hashes() { return parts_.hashes; }
  BanStore& bans() { return parts_.bans; }
  EventLog& log() { return parts_.log; }
  // What the session and the handlers count (core/server_metrics.h); the slot table keeps its
  // gauges current itself.
  ServerMetrics& metrics() { return parts_.metrics; }
  // The lobby bus (session/lobby_bus.h), nullptr when this lobby is alone. Set and cleared by
  // the bus itself; the fan-outs (outgoing.h) and private messages reach the other lobbies
  // through it.
  LobbyBus* bus() { return bus_; }
  void SetBus(LobbyBus* bus) { bus_ = bus; }

  // Runs f from a fresh event of the server thread, never inside the caller.
  void Post(std::function<void()> f);
  // Runs f on the server thread once `delay_ms` milliseconds of real time have passed, unless the
  // slot's connection ends first (EndConnection cancels the wait, so no wait outlives its
  // connection). One wait per slot: a new one replaces the one before, which then never runs.
  void RunAfter(int slot, std::int64_t delay_ms, std::function<void()> f);

  // Wrong passwords and the locks they start (session/login_throttle.h): one throttle for
  // logins, another for deletes; account creation per address.
  LoginThrottle& login_throttle() { return login_throttle_; }
  LoginThrottle& delete_throttle() { return delete_throttle_; }
  AddressRate& create_rate() { return create_rate_; }
  static constexpr int kCreateLimit = 5;

  // A connection that has not logged in within this time is closed (a request of it still waiting
  // for its answer first gets the answer).
  static constexpr std::int64_t kLoginTimeoutMs = 30000;
  // Closes the connections that have not logged in within kLoginTimeoutMs, by the lobby's clock.
  // Runs by itself from a timer while such connections exist; tests call it after moving a fake
  // clock. Its cost is that of the connections it looks at: those that came kLoginTimeoutMs ago.
  void SweepIdle();
  // Cancels the timer of SweepIdle and forgets the connections waiting for it (the stop).
  void StopIdleSweep();

  // The slot's input is held for an answer (HoldSlot until ReleaseSlot's resume).
  bool InputHeld(int slot);
  // True from EndConnection until the sweep has freed the slot (SlotPhase::kEnding; for a playing
  // slot, until its save is handed to the writer; the account stays held after that:
  // LateSaveOutstanding).
  bool Ending(int slot) const;
  // Runs f on the server thread, from a fresh event, once the slot is no longer ending. A slot
  // that is not ending runs it from the next event.
  void AfterEnded(int slot, std::function<void()> f);
  // Marks the slot's connection as ended (see the class comment); the line on the Main pane for
  // kClosedByServer and kOverflow is added now. Does nothing for a slot already ending or without
  // a connection.
  void EndConnection(int slot, ConnectionEnd how);
  // A playing slot whose peer closed while its input waited (held for the store writer, or the
  // rest of a burst) is not ended at once: what the peer sent before it closed is handled first,
  // in order, and the connection ends once nothing of it waits (EndIfPeerClosed), or after
  // save_wait_limit_ms_ when the disk does not answer, the rest then dropped.
  // EndIfPeerClosed ends such a slot now and says whether it was one.
  bool EndIfPeerClosed(int slot);
  // The stop's release of a connected slot: its connection is closed once its queued output is
  // written, with no line, no save and no word to the front end; the record stays as it is, and
  // the slot leaves the sets (slot_index.h). Does nothing for a slot that is not connected.
  void ReleaseConnection(int slot);
  // Runs the sweep now instead of at the end of the turn (the shutdown paths). With a budget, the
  // sweep stops saving once `budget_ms` have passed (after one save at least) and the slots left
  // wait for a sweep posted anew, so that the other connections are served between the saves of
  // many players leaving at once; without, it finishes every ended slot.
  void SweepEnded(std::int64_t budget_ms = -1);

  // More than this many bytes read while a slot is held (HoldSlot) is Data Flooding.
  static constexpr std::size_t kMaxHeldInput = 64 * 1024;

  // Hands one complete message to the message handler. A player who is not an administrator
  // and whose messages make more than kMaxLogLinesPerWindow log lines within kFloodWindowMs
  // (ChargeLogLine) is kicked for "Data Flooding" once the message is handled, however his
  // messages fall into deliveries: the log lines wait for the disk, and the flood window does not
  // count the delivery that opens it.
  void HandleMessage(int slot, std::string_view message);
  static constexpr int kMaxLogLinesPerWindow = 2 * kFloodMessageLimit;
  // A log line is being handed to the writer: counted for the slot whose message is being
  // handled, if any (AppendLog calls it).
  void ChargeLogLine();

  // How long an ended connection waits for the save of its account before it is closed all the
  // same (the disk is taken to be stalled: one line on standard error); its slot was freed when
  // the save was handed over. The save stays queued and is still written; until it is, the
  // account stays held (LateSaveOutstanding). Tests may shorten it.
  static constexpr std::int64_t kSaveWaitLimitMs = 10'000;
  void SetSaveWaitLimitMs(std::int64_t ms) { save_wait_limit_ms_ = ms; }
  // A save of this account file was handed over when its connection ended, and its outcome is not
  // back yet: a login of the account waits for it or is refused as in play.
  bool LateSaveOutstanding(const AccountId& account) const;
  // Ends the waits for saves (the stop): the connections that waited are closed now, and no timer
  // outlives the server. The accounts stay held until the saves' outcomes are back.
  void CancelSaveWaits();

  // TransportEvents.
  void OnConnected(int slot) override;
  void OnDelivered(int slot, std::string_view bytes) override;
  void OnEnded(int slot, TransportEnd how, int error_number, std::string_view description) override;

 private:
  // The transport, the inputs and the hold's start are the session's own (lobby_internal.h).
  friend class LobbyInternals;
  SlotInput* Input(int slot);
  void StartHold(int slot);

  struct Ended {
    int slot;
    bool flush;
  };
  // Closes the ended connection and frees its slot.
  void FinishEnded(Ended end);
  // The slot takes the next connection: its phase, input and waiters (AfterEnded).
  void FreeSlot(int slot);
  // The sweep's save of an ended slot was handed over and the slot freed: its connection,
  // released from the slot, waits for the save's outcome for at most save_wait_limit_ms_ (SaveDone
  // or SaveTooSlow, whichever comes first).
  // A connection released from its slot while its player's save is written: closed once the
  // save's outcome is back, or once the wait has passed its bound.
  struct SaveWait {
    std::chrono::steady_clock::time_point deadline;
    int slot = 0;
    std::uint32_t connection = 0;  // Transport::Release
    bool flush = false;
    std::string name;
  };
  struct SaveTimer;
  void StartSaveWait(Ended end, std::uint64_t id, std::string name);
  void ArmSaveTimer();
  void SaveDone(std::uint64_t id, const std::string& account);
  void SaveTooSlow(std::unordered_map<std::uint64_t, SaveWait>::iterator it);

  LobbyParts parts_;
  ServerState state_;
  ChatPanes panes_;
  MessageHandler handler_ = nullptr;
  std::vector<SlotInput> inputs_;          // index 0 unused
  std::vector<Ended> ended_;               // marked this turn, in order
  std::vector<std::uint32_t> held_input_;  // bytes read since the hold began; index 0 unused
  LoginThrottle login_throttle_;
  LoginThrottle delete_throttle_;
  AddressRate create_rate_{kCreateLimit};
  // The connections in the order they came, for SweepIdle and for the cap per address. Every
  // connection is listed once from OnConnected; an entry whose connection has logged in or ended
  // is dropped when its time comes, or sooner from its address's list.
  struct Arrival {
    std::int64_t at_ms;
    SlotTicket ticket;
    std::string address;
  };
  std::deque<Arrival> arrivals_;
  // Per address, its connections that may not have logged in yet (pruned as they are looked at),
  // and whether the refusal past the cap has been said since it last fell below.
  struct Waiting {
    std::vector<SlotTicket> tickets;
    bool refusal_said = false;
  };
  std::unordered_map<std::string, Waiting> waiting_;
  int max_prelogin_ = 16;
  // True when the ticket's connection still counts against its address: connected, not playing.
  bool BeforeLogin(const SlotTicket& ticket);
  // The address's connections before login, pruned; erases the entry when none is left.
  std::size_t CountWaiting(const std::string& address);
  void ArmIdleSweep();
  // True when a playing slot's input waits (held, or the rest of a burst); see EndIfPeerClosed.
  bool InputWaits(int slot);
  void EndAfterInput(int slot);
  struct IdleTimer;
  std::unique_ptr<IdleTimer> idle_timer_;
  struct Wait;
  std::unordered_map<int, std::unique_ptr<Wait>> waits_;        // RunAfter, by slot
  std::unordered_map<int, std::unique_ptr<Wait>> peer_closed_;  // input still to handle, by slot
  std::unordered_map<int, std::vector<std::function<void()>>> after_ended_;  // by ending slot
  std::uint64_t last_wait_id_ = 0;
  std::unordered_map<std::uint64_t, SaveWait> save_waits_;  // by save
  std::deque<std::uint64_t> save_deadlines_;                // the saves' waits, oldest first
  std::unique_ptr<SaveTimer> save_timer_;
  std::unordered_multiset<std::string> saves_outstanding_;  // accounts, letter case folded
  std::int64_t save_wait_limit_ms_ = kSaveWaitLimitMs;
  struct LogBudget {
    std::int64_t window_start = 0;
    int lines = 0;
  };
  std::vector<LogBudget> log_budgets_;  // index 0 unused
  int handling_ = 0;                    // the slot whose message is being handled, or 0
  bool sweep_posted_ = false;
  LobbyBus* bus_ = nullptr;
  std::thread::id thread_;
};

}  // namespace parlowen
