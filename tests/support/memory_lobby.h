#pragma once

// Handler tests without sockets: an in-memory Transport, and the server's parts built on it by the
// production wiring (ServerParts, server/server_parts.h) in a temporary data folder: the real
// stores, the Lobby, and the protocol's dispatcher as its message handler.
// Everything runs on the test thread, which is the server thread here; only the hash workers run
// elsewhere, and their results are run on the test thread by RunUntil() and Settle().
//
//   MemoryLobby world;                       // prepare files in world.dir() first if needed
//   ASSERT_TRUE(world.Start());
//   world.Play(1, "Ann", 1);                 // slot 1 connected and in play, access 1
//   world.Play(2, "Bob");
//   world.Send(1, {"broadcastmsg", "hi"});   // framed, delivered, run until settled
//   EXPECT_EQ(world.Take(2), Lines({"GLOBALMSG|Ann: hi|15"}));
//   EXPECT_FALSE(world.Closed(2));

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/server_metrics.h"
#include "net/transport.h"
#include "server/server_parts.h"
#include "session/server_observer.h"
#include "support/described.h"
#include "support/temp_dir.h"

namespace asio {
class io_context;
}

namespace parlowen {
class FileAccountStore;
class AuthCodes;
class BanList;
class EventLog;
class HashPool;
class PasswordChecks;
class Lobby;
class ServerState;
class StoreWriter;
}  // namespace parlowen

namespace parlowen::testing::memory {

inline constexpr std::string_view kPassword = "pw";
inline constexpr std::string_view kLogTime = "14:05:09: ";  // FakeClock's time of day
inline constexpr std::string_view kAddress = "127.0.0.1";

// A framed message body as testing::Describe shows the decoded message.
std::string Describe(std::string_view body);

// The connections of slots 1..N in memory. The test side plays the peers and the sockets
// (Connect, Deliver, End); the lobby side is the Transport. Sent bytes are appended to the slot's
// output at once (nothing is ever unsent) and stay readable after the connection has closed,
// until the next connection on the slot. Like the socket component, it reports to its
// TransportEvents only from the test side's calls or from posted events, never from inside a
// Transport method, except the overflow a test asks for (OverflowOnNextSend), which Send reports.
class MemoryTransport final : public Transport {
 public:
  MemoryTransport(asio::io_context& io, int slots);
  ~MemoryTransport() override;
  MemoryTransport(const MemoryTransport&) = delete;
  MemoryTransport& operator=(const MemoryTransport&) = delete;

  void SetEvents(TransportEvents& events) override { events_ = &events; }
  int slots() const { return static_cast<int>(slots_.size()) - 1; }

  // --- The peers' side.
  // Places a new connection (the slot's next generation) on a free slot, its output emptied, and
  // reports OnConnected. The test names the slot (the socket component takes the lowest free
  // one). False, with nothing reported, for a slot outside 1..N or one still taken.
  bool Connect(int slot, std::string_view address = kAddress);
  // One completed read of the slot's connection: OnDelivered. While reading is paused the bytes
  // wait, as they would in the operating system, and are delivered from a posted event after
  // ResumeReading. False when the slot has no connection, or its connection has ended.
  bool Deliver(int slot, std::string_view bytes);
  // The connection ends on its own (the peer closed, a socket error): OnEnded. The slot stays
  // taken until the lobby closes it. False when the slot has no connection or it ended already.
  bool End(int slot, TransportEnd how = TransportEnd::kPeerClosed, int error_number = 0,
           std::string_view description = {});
  // The next Send to the slot finds its peer not reading: the bytes are dropped and Send reports
  // OnEnded(kOverflow) from inside, as the socket component does past its output cap.
  void OverflowOnNextSend(int slot);

  // --- What the lobby did.
  // The bytes sent on the slot's current (or last) connection since the last TakeOutput.
  std::string TakeOutput(int slot);
  const std::string& Output(int slot) const;
  // The slot of every Send that reached a connection since the last call, in order.
  std::vector<int> TakeSendOrder();
  // Every Close of a connection, in order.
  struct CloseRecord {
    int slot = 0;
    std::uint64_t generation = 0;
    bool flush = false;
    bool operator==(const CloseRecord&) const = default;
  };
  const std::vector<CloseRecord>& closes() const { return closes_; }
  // The slot's last connection was closed by the lobby (a released one once it is closed, unless
  // a new connection is on its slot by then).
  bool Closed(int slot) const;
  // How it was closed: with its output flushed first. False when it was not closed.
  bool ClosedWithFlush(int slot) const;
  bool Paused(int slot) const;
  int PauseCount(int slot) const;
  int ResumeCount(int slot) const;

  // --- Transport.
  bool Connected(int slot) const override;
  std::string RemoteAddress(int slot) const override;
  std::uint64_t Generation(int slot) const override;
  void Send(int slot, const Bytes& bytes) override;
  std::size_t UnsentBytes(int slot) const override;
  void Close(int slot, bool flush) override;
  std::uint32_t Release(int slot) override;
  void CloseReleased(std::uint32_t released, bool flush) override;
  void PauseReading(int slot) override;
  void ResumeReading(int slot) override;

 private:
  struct SlotRecord {
    bool taken = false;  // carries a connection the lobby has not closed
    bool ended = false;  // the connection ended on its own (End)
    bool closed = false;
    bool flushed = false;
    bool paused = false;
    std::uint64_t generation = 0;
    std::string address;
    std::string output;
    std::vector<std::string> unread;  // deliveries that wait while reading is paused
    int pauses = 0;
    int resumes = 0;
    bool overflow_next = false;
  };
  SlotRecord* Find(int slot);
  const SlotRecord* Find(int slot) const;
  void DeliverUnread(int slot, std::uint64_t generation);

  asio::io_context& io_;
  TransportEvents* events_ = nullptr;
  std::vector<SlotRecord> slots_;  // index 0 unused (the listener)
  std::vector<CloseRecord> closes_;
  std::vector<int> send_order_;
  struct Released {
    int slot = 0;
    std::uint64_t generation = 0;
  };
  std::unordered_map<std::uint32_t, Released> released_;
  std::uint32_t last_released_ = 0;
};

// What the front end was told, one line per call, in order:
//   "pane Main: LINE", "cleared Main", "listening 1", "in play 2 Bob", "left 2",
//   "error 2 110 Connection timed out", "server error LINE".
class RecordingObserver final : public ServerObserver {
 public:
  void OnPaneLine(Pane pane, std::string_view line) override;
  void OnPaneCleared(Pane pane) override;
  void OnListenerState(bool listening) override;
  void OnPlayerInPlay(int slot, const std::string& name) override;
  void OnPlayerLeft(int slot) override;
  void OnSocketError(int element, int number, const std::string& description) override;
  void OnServerError(std::string_view line) override;

  const std::vector<std::string>& events() const { return events_; }
  // The events since the last call, without the pane lines.
  std::vector<std::string> TakePlayerEvents();

 private:
  std::vector<std::string> events_;
  std::size_t taken_ = 0;
};

// The lobby with the real stores and the dispatcher over a MemoryTransport.
class MemoryLobby {
 public:
  MemoryLobby();
  ~MemoryLobby();
  MemoryLobby(const MemoryLobby&) = delete;
  MemoryLobby& operator=(const MemoryLobby&) = delete;

  // The data folder, to prepare files before Start().
  const TempDir& dir() const { return dir_; }

  // Writes Data.ini with small limits (as RunningServer writes it: 16 players, 3 rooms) unless the
  // test wrote one, then builds the parts as Server::Start does, through ServerParts::Start, with
  // a MemoryTransport of MAX_PLAYERS slots, this fake clock, one hash worker and 1000 iterations
  // for new hashes (as the loopback tests use). The test thread becomes the lobby's server thread.
  // Once.
  ::testing::AssertionResult Start();

  asio::io_context& io() { return *io_; }
  Lobby& lobby() { return parts_->lobby(); }
  ServerState& state();
  MemoryTransport& transport() { return *transport_; }
  FileAccountStore& accounts() { return parts_->file_accounts(); }
  HashPool& hashes() { return parts_->hashes(); }
  BanList& bans() { return parts_->file_bans(); }
  FakeClock& clock() { return clock_; }
  RecordingObserver& observer() { return observer_; }
  StoreWriter& writer() { return parts_->writer(); }

  // Runs every ready event (the lobby's posts: the sweep of ended connections, released slots;
  // delivered hash results; the store writer's answers, for which it waits unless the writer is
  // stalled) until none is left.
  void RunUntilIdle();
  // RunUntilIdle, and while `done` does not hold, waits for events from the hash workers, runs
  // them and RunUntilIdle again, for at most `limit`. `done` is asked only when nothing is left to
  // run. True when it held.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5));
  // RunUntil no connected slot is held for the hash workers (a create, delete or login waiting
  // for its answer); fails the test when one stays held.
  bool Settle();

  // Places a connection on the slot and runs the lobby's answer (a banned address is alerted and
  // closed). Fails the test when the slot is taken.
  bool Connect(int slot, std::string_view address = kAddress);

  // Gives the slot a player in play as a login leaves it, without the login: the account file
  // accounts/NAME.ini (password kPassword, the access and the extra "Key=Value\r\n" lines) is
  // written unless it exists, the slot is connected unless it is, named, marked playing, bound to
  // the file and loaded from it; its Access is then `access` whatever the file says, and the front
  // end is told. No MAXINFO, no log or pane line (a real login: Login()).
  void Play(int slot, std::string_view name, int access = 0, std::string_view extra_lines = "");
  // A real login through "logination" with this server's authenticity codes: the slot is
  // connected unless it is, the message delivered and the answer awaited. The messages the slot
  // received (MAXINFO on success).
  std::vector<std::string> Login(int slot, std::string_view name,
                                 std::string_view password = kPassword);
  // The framed "logination" message, version 1.0.0 and this server's codes.
  std::string LoginMessage(std::string_view name, std::string_view password) const;
  // The same fields under another word: a create or a delete that carries the codes.
  std::string CodedMessage(std::string_view word, std::string_view name,
                           std::string_view password) const;
  // CodedMessage sent as Send() sends (the clock moved past the flood window, run until settled).
  void SendCoded(int slot, std::string_view word, std::string_view name, std::string_view password);

  // One client message from the slot: the fields framed (FIELD_SEP after each, MSG_END), the fake
  // clock moved past the flood window first (so that tests never flood), delivered as one read,
  // and run until settled. Fails the test when the slot has no connection.
  void Send(int slot, std::initializer_list<std::string_view> fields);
  void Send(int slot, const std::vector<std::string>& fields);
  // The bytes as one read, as they are (no clock move), run until settled.
  void SendRaw(int slot, std::string_view bytes);

  // The messages the slot received since the last Take, Describe()d, in order; bytes after the
  // last MSG_END fail the test (a server message is always whole; use TakeRaw for the status
  // reply).
  std::vector<std::string> Take(int slot);
  std::string TakeRaw(int slot);
  // Take() of every slot, so that the next Take of each shows only what comes after.
  void TakeAll();
  // The slot's last connection was closed by the lobby (a released one once it is closed, unless
  // a new connection is on its slot by then).
  bool Closed(int slot) const;

  std::string PaneText(Pane pane) const;
  // A file of the data folder, or "" when it does not exist; the writes handed to the store writer
  // so far are in it (unless the writer is stalled).
  std::string FileText(std::string_view relative) const;

 private:
  TempDir dir_;
  FakeClock clock_;
  RecordingObserver observer_;
  ServerMetrics metrics_;
  std::unique_ptr<asio::io_context> io_;  // before the parts that post to it
  std::unique_ptr<ServerParts> parts_;
  MemoryTransport* transport_ = nullptr;  // the parts' transport, once made
};

}  // namespace parlowen::testing::memory
