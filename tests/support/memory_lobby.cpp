/*
 * Runs the server's lobby without sockets: MemoryTransport takes the network's place,
 * RecordingObserver turns notifications into text, and MemoryLobby wires both to the production
 * parts over a data folder. A test's bytes go through Deliver to the event handler at once, unless
 * reading is paused, and what the lobby sends collects in the slot's output until taken. Answers
 * of the store writer and the hash workers come back through the io_context, which MemoryLobby
 * runs on the calling thread. Start must succeed before a slot can be used, because it creates the
 * transport.
 */
#include "support/memory_lobby.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/settings.h"
#include "core/text.h"
#include "net/framing.h"
#include "protocol/dispatch.h"
#include "session/accounts.h"
#include "session/chat_panes.h"
#include "session/lobby.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/auth_codes.h"
#include "store/ban_list.h"
#include "store/event_log.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_checks.h"
#include "store/store_writer.h"
#include "support/running_server.h"
#include "wire/frame.h"
#include "wire/notices.h"

namespace parlowen::testing::memory {

std::string Describe(std::string_view body) {
  return testing::Describe(wire::Decode(body));
}

// --- MemoryTransport

MemoryTransport::MemoryTransport(asio::io_context& io, int slots)
    : io_(io), slots_(static_cast<std::size_t>(slots < 0 ? 0 : slots) + 1) {}

MemoryTransport::~MemoryTransport() = default;

// Slot numbers start at 1 and index the vector directly; it holds one record more than there are
// slots, so element 0 stays unused. Numbers out of range give null, which the callers treat as a
// slot without a connection.
MemoryTransport::SlotRecord* MemoryTransport::Find(int slot) {
  if (slot < 1 || slot > slots()) return nullptr;
  return &slots_[static_cast<std::size_t>(slot)];
}

const MemoryTransport::SlotRecord* MemoryTransport::Find(int slot) const {
  if (slot < 1 || slot > slots()) return nullptr;
  return &slots_[static_cast<std::size_t>(slot)];
}

bool MemoryTransport::Connect(int slot, std::string_view address) {
  SlotRecord* record = Find(slot);
  if (record == nullptr || record->taken) return false;
  // The generation is carried over the reset. It tells this connection from the slot's earlier
  // ones, so that a delivery posted for generation 1, or its late close, does not touch generation
  // 2.
  const std::uint64_t generation = record->generation + 1;
  *record = SlotRecord{};
  record->taken = true;
  record->generation = generation;
  record->address = std::string(address);
  if (events_ != nullptr) events_->OnConnected(slot);
  return true;
}

bool MemoryTransport::Deliver(int slot, std::string_view bytes) {
  SlotRecord* record = Find(slot);
  if (record == nullptr || !record->taken || record->ended) return false;
  // Bytes also queue up when reading has resumed but older input still waits; handing them over
  // directly would let them overtake it.
  if (record->paused || !record->unread.empty()) {
    record->unread.emplace_back(bytes);
    return true;
  }
  if (events_ != nullptr) events_->OnDelivered(slot, bytes);
  return true;
}

bool MemoryTransport::End(int slot, TransportEnd how, int error_number,
                          std::string_view description) {
  SlotRecord* record = Find(slot);
  if (record == nullptr || !record->taken || record->ended) return false;
  // Set before the event, so that a Send from inside the handler is ignored. The slot stays taken,
  // and Connect refuses it, until Close or Release.
  record->ended = true;
  record->unread.clear();
  if (events_ != nullptr) events_->OnEnded(slot, how, error_number, description);
  return true;
}

std::string MemoryTransport::TakeOutput(int slot) {
  SlotRecord* record = Find(slot);
  if (record == nullptr) return {};
  std::string out;
  out.swap(record->output);
  return out;
}

const std::string& MemoryTransport::Output(int slot) const {
  static const std::string kNone;
  const SlotRecord* record = Find(slot);
  return record == nullptr ? kNone : record->output;
}

bool MemoryTransport::Closed(int slot) const {
  const SlotRecord* record = Find(slot);
  return record != nullptr && record->closed;
}

bool MemoryTransport::ClosedWithFlush(int slot) const {
  const SlotRecord* record = Find(slot);
  return record != nullptr && record->closed && record->flushed;
}

bool MemoryTransport::Paused(int slot) const {
  const SlotRecord* record = Find(slot);
  return record != nullptr && record->paused;
}

int MemoryTransport::PauseCount(int slot) const {
  const SlotRecord* record = Find(slot);
  return record == nullptr ? 0 : record->pauses;
}

int MemoryTransport::ResumeCount(int slot) const {
  const SlotRecord* record = Find(slot);
  return record == nullptr ? 0 : record->resumes;
}

bool MemoryTransport::Connected(int slot) const {
  const SlotRecord* record = Find(slot);
  return record != nullptr && record->taken;
}

std::string MemoryTransport::RemoteAddress(int slot) const {
  const SlotRecord* record = Find(slot);
  return record != nullptr && record->taken ? record->address : std::string();
}

std::uint64_t MemoryTransport::Generation(int slot) const {
  const SlotRecord* record = Find(slot);
  return record == nullptr ? 0 : record->generation;
}

// Appends to the slot's output at once; a slot without a connection, or whose connection has
// ended, drops the bytes silently. After OverflowOnNextSend one send is lost instead and ends the
// connection, with OnEnded called inside this very call, so a caller must expect the slot's state
// to change under it.
void MemoryTransport::Send(int slot, const Bytes& bytes) {
  SlotRecord* record = Find(slot);
  if (record == nullptr || !record->taken || record->ended || !bytes) return;
  if (record->overflow_next) {
    record->overflow_next = false;
    record->ended = true;
    if (events_ != nullptr) events_->OnEnded(slot, TransportEnd::kOverflow, 0, {});
    return;
  }
  record->output += *bytes;
  send_order_.push_back(slot);
}

void MemoryTransport::OverflowOnNextSend(int slot) {
  if (SlotRecord* record = Find(slot)) record->overflow_next = true;
}

std::vector<int> MemoryTransport::TakeSendOrder() {
  std::vector<int> order;
  order.swap(send_order_);
  return order;
}

std::size_t MemoryTransport::UnsentBytes(int) const {
  return 0;
}

// Frees the slot without calling OnEnded. The close is noted with its generation, and the output
// stays readable until the next Connect resets the record. A connection that has already ended
// still counts as taken and is closed the same way.
void MemoryTransport::Close(int slot, bool flush) {
  SlotRecord* record = Find(slot);
  if (record == nullptr || !record->taken) return;
  closes_.push_back({slot, record->generation, flush});
  record->taken = false;
  record->closed = true;
  record->flushed = flush;
  record->paused = false;
  record->unread.clear();
}

// Splits a close in two: the slot is free at once, while the old connection is kept under the
// returned number until CloseReleased. 0 means that there was nothing to release.
std::uint32_t MemoryTransport::Release(int slot) {
  SlotRecord* record = Find(slot);
  if (record == nullptr || !record->taken) return 0;
  // The slot takes a new connection (Connect) from now on; this one is closed later.
  record->taken = false;
  record->paused = false;
  record->unread.clear();
  released_[++last_released_] = Released{slot, record->generation};
  return last_released_;
}

void MemoryTransport::CloseReleased(std::uint32_t released, bool flush) {
  auto it = released_.find(released);
  if (it == released_.end()) return;
  const Released r = it->second;
  released_.erase(it);
  closes_.push_back({r.slot, r.generation, flush});
  SlotRecord* record = Find(r.slot);
  // With generation 4 released and 5 connected in the meantime, the close is only noted in
  // closes_; the flags of the newer connection stay as they are.
  if (record != nullptr && record->generation == r.generation) {
    record->closed = true;
    record->flushed = flush;
  }
}

void MemoryTransport::PauseReading(int slot) {
  SlotRecord* record = Find(slot);
  if (record == nullptr || !record->taken) return;
  record->paused = true;
  ++record->pauses;
}

void MemoryTransport::ResumeReading(int slot) {
  SlotRecord* record = Find(slot);
  if (record == nullptr || !record->taken) return;
  record->paused = false;
  ++record->resumes;
  if (record->unread.empty()) return;
  // As the socket component does: the next read completes later, never inside this call.
  asio::post(io_,
             [this, slot, generation = record->generation] { DeliverUnread(slot, generation); });
}

// Runs later than the resume that posted it, so it checks everything anew: the slot may have been
// closed, given to another connection or paused since. Two resumes in a row post two events, but
// each takes one chunk and does nothing once the queue is empty.
void MemoryTransport::DeliverUnread(int slot, std::uint64_t generation) {
  SlotRecord* record = Find(slot);
  if (record == nullptr || !record->taken || record->generation != generation) return;
  // One waiting read at a time, each from its own event, until reading is paused again.
  if (record->paused || record->unread.empty()) return;
  std::string bytes = std::move(record->unread.front());
  record->unread.erase(record->unread.begin());
  // Posted before the handler runs: if that pauses reading, the next event finds the slot paused
  // and leaves the chunk for a later ResumeReading.
  if (!record->unread.empty()) {
    asio::post(io_, [this, slot, generation] { DeliverUnread(slot, generation); });
  }
  if (events_ != nullptr) events_->OnDelivered(slot, bytes);
}

// --- RecordingObserver

void RecordingObserver::OnPaneLine(Pane pane, std::string_view line) {
  events_.push_back("pane " + std::string(kPaneCaptions[static_cast<int>(pane)]) + ": " +
                    std::string(line));
}

void RecordingObserver::OnPaneCleared(Pane pane) {
  events_.push_back("cleared " + std::string(kPaneCaptions[static_cast<int>(pane)]));
}

void RecordingObserver::OnListenerState(bool listening) {
  events_.push_back(std::string("listening ") + (listening ? "1" : "0"));
}

void RecordingObserver::OnPlayerInPlay(int slot, const std::string& name) {
  events_.push_back("in play " + std::to_string(slot) + " " + name);
}

void RecordingObserver::OnPlayerLeft(int slot) {
  events_.push_back("left " + std::to_string(slot));
}

void RecordingObserver::OnSocketError(int element, int number, const std::string& description) {
  events_.push_back("error " + std::to_string(element) + " " + std::to_string(number) + " " +
                    description);
}

void RecordingObserver::OnServerError(std::string_view line) {
  events_.push_back("server error " + std::string(line));
}

// Gives what came since the last call, without pane lines. taken_ moves past those as well, so a
// skipped line is not returned later; events_ itself keeps it.
std::vector<std::string> RecordingObserver::TakePlayerEvents() {
  std::vector<std::string> out;
  for (; taken_ < events_.size(); ++taken_) {
    const std::string& event = events_[taken_];
    if (!event.starts_with("pane ")) out.push_back(event);
  }
  return out;
}

// --- MemoryLobby

namespace {

constexpr int kHashThreads = 1;
constexpr int kIterations = 1000;  // what RunningServer gives the loopback tests

::testing::AssertionResult Failed(const Status& status) {
  return ::testing::AssertionFailure() << status.message();
}

// The production wiring's options, as the loopback tests use them: one hash worker, 1000
// iterations for new hashes, the data folder's files.
PartsOptions MemoryPartsOptions(const std::filesystem::path& dir) {
  PartsOptions options;
  options.data_dir = dir;
  options.hash_threads = kHashThreads;
  options.pbkdf2_iterations = kIterations;
  return options;
}

}  // namespace

MemoryLobby::MemoryLobby()
    : io_(std::make_unique<asio::io_context>()),
      parts_(std::make_unique<ServerParts>(*io_, clock_, observer_, metrics_,
                                           MemoryPartsOptions(dir_.path()))) {}

MemoryLobby::~MemoryLobby() = default;

::testing::AssertionResult MemoryLobby::Start() {
  if (parts_->started()) {
    return ::testing::AssertionFailure() << "the lobby has already been started";
  }
  if (!dir_.Exists(kDataIni)) {
    dir_.Write(kDataIni,
               "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=16\r\n"
               "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
               "MAX_POINTS=10000\r\n");
  }
  // The parts own the transport; transport_ only borrows it. The factory is handed the settings
  // because MAX_PLAYERS decides the number of slots.
  if (Status s = parts_->Start([this](const Settings& settings) {
        auto transport = std::make_unique<MemoryTransport>(*io_, settings.MAX_PLAYERS);
        transport_ = transport.get();
        return transport;
      });
      !s) {
    return Failed(s);
  }
  return ::testing::AssertionSuccess();
}

ServerState& MemoryLobby::state() {
  return lobby().state();
}

// Runs events until neither the io_context nor the writer has more. An event may queue a file
// write whose answer is a new event, so the writer is drained once the events run dry, and the
// loop starts over if that brought something. restart comes before each poll because an io_context
// that has run out of work stays stopped, and poll would return 0 at once. Hash workers still busy
// are not waited for.
void MemoryLobby::RunUntilIdle() {
  while (true) {
    io_->restart();
    if (io_->poll() > 0) continue;
    // The store writer's answers (a save in its file) come back as events too; a stalled writer
    // (StoreWriter::Stall) gives none.
    if (writer().stalled()) return;
    writer().Drain();
    io_->restart();
    if (io_->poll() == 0) return;
  }
}

// Asks `done` at least once, even with a limit of zero. The wait is cut into slices of 5 ms so
// that the writer is drained and the deadline looked at between them.
bool MemoryLobby::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // `done` is asked only when nothing is left to run, so that what an answer posts (a released
  // slot's waiting input, the sweep) has run too. The answers come from the worker threads: the
  // work guard makes run_for wait for them rather than spin.
  auto guard = asio::make_work_guard(*io_);
  while (true) {
    RunUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    io_->restart();
    io_->run_for(std::chrono::milliseconds(5));
  }
}

// Waits until no connected slot has its input held; slots without a connection are passed over.
// Running out of time fails the test but does not stop it.
bool MemoryLobby::Settle() {
  const bool settled = RunUntil([this] {
    for (int slot = 1; slot <= transport_->slots(); ++slot) {
      if (SlotConnected(lobby(), slot) && lobby().InputHeld(slot)) return false;
    }
    return true;
  });
  EXPECT_TRUE(settled) << "a slot stays held for the hash workers";
  return settled;
}

bool MemoryLobby::Connect(int slot, std::string_view address) {
  const bool placed = transport_->Connect(slot, address);
  EXPECT_TRUE(placed) << "slot " << slot << " is taken or out of range";
  RunUntilIdle();
  return placed;
}

// Puts a player in play without a login message. An existing account file is used as it stands, so
// extra_lines count only when the file is made here, while access is applied to the slot either
// way.
void MemoryLobby::Play(int slot, std::string_view name, int access, std::string_view extra_lines) {
  const std::string file_name = "accounts/" + std::string(Trim(name)) + ".ini";
  if (!accounts().AccountFileExists(name)) {
    WriteAccountFile(dir_, Trim(name), kPassword, access, extra_lines);
  }
  if (!transport_->Connected(slot) && !Connect(slot)) return;
  const auto file = accounts().FindAccountFile(name);
  ASSERT_TRUE(file.has_value()) << "no account file for " << name;
  // As CompleteLogin leaves the slot (login.cpp), without its MAXINFO, log and pane lines.
  PlayerSlot& record = *state().Slot(slot);
  record.SetName(Trim(name));
  record.Account = FileAccountStore::IdOf(*file);
  std::optional<Status> loaded;
  LoadAccount(lobby(), slot, [&loaded](const Status& s) { loaded = s; });
  ASSERT_TRUE(RunUntil([&loaded] { return loaded.has_value(); })) << "no load of " << name;
  ASSERT_TRUE(loaded->ok()) << "cannot load " << name << ": " << loaded->message();
  // Should the load leave the slot nameless, the requested name is put back.
  if (TrimView(state().Slot(slot)->Name).empty()) state().Slot(slot)->SetName(Trim(name));
  state().SetSlotAccess(slot, static_cast<std::uint8_t>(access));
  state().SetPlaying(slot, true);
  observer_.OnPlayerInPlay(slot, state().SlotName(slot));
}

// The codes are read from the data folder for each message, so one built before they change
// carries the old ones.
std::string MemoryLobby::LoginMessage(std::string_view name, std::string_view password) const {
  std::string c1, c2, c3, number;
  const Status read = AuthCodes::ReadForClient(parts_->folder(), c1, c2, c3, number);
  EXPECT_TRUE(read.ok()) << read.message();
  return wire::Frame({"logination", name, password, "1", "0", "0", c1, c2, c3, number});
}

std::string MemoryLobby::CodedMessage(std::string_view word, std::string_view name,
                                      std::string_view password) const {
  std::string c1, c2, c3, number;
  const Status read = AuthCodes::ReadForClient(parts_->folder(), c1, c2, c3, number);
  EXPECT_TRUE(read.ok()) << read.message();
  return wire::Frame({word, name, password, "1", "0", "0", c1, c2, c3, number});
}

void MemoryLobby::SendCoded(int slot, std::string_view word, std::string_view name,
                            std::string_view password) {
  // Moves the test clock on by kFloodWindowMs before sending. SendRaw leaves the clock alone, so
  // messages sent directly through it can share one moment.
  clock_.AdvanceMs(kFloodWindowMs);
  SendRaw(slot, CodedMessage(word, name, password));
}

// Connects the slot if need be. The result holds everything the slot was sent since its output was
// last taken, not the login's answer alone.
std::vector<std::string> MemoryLobby::Login(int slot, std::string_view name,
                                            std::string_view password) {
  if (!transport_->Connected(slot) && !Connect(slot)) return {};
  clock_.AdvanceMs(kFloodWindowMs);
  SendRaw(slot, LoginMessage(name, password));
  return Take(slot);
}

void MemoryLobby::Send(int slot, std::initializer_list<std::string_view> fields) {
  clock_.AdvanceMs(kFloodWindowMs);
  SendRaw(slot, wire::Frame(fields));
}

void MemoryLobby::Send(int slot, const std::vector<std::string>& fields) {
  clock_.AdvanceMs(kFloodWindowMs);
  SendRaw(slot, wire::Frame(fields));
}

void MemoryLobby::SendRaw(int slot, std::string_view bytes) {
  EXPECT_TRUE(transport_->Deliver(slot, bytes)) << "slot " << slot << " has no connection";
  Settle();
}

// Trailing bytes that do not make up a whole message fail the test, and they are not kept for the
// next call, since the decoder lives for this one.
std::vector<std::string> MemoryLobby::Take(int slot) {
  wire::Decoder decoder;
  decoder.Feed(transport_->TakeOutput(slot));
  std::vector<std::string> messages;
  while (auto body = decoder.Next()) messages.push_back(Describe(*body));
  EXPECT_TRUE(decoder.Pending().empty())
      << "slot " << slot << ": bytes after the last message: " << Describe(decoder.Pending());
  return messages;
}

std::string MemoryLobby::TakeRaw(int slot) {
  return transport_->TakeOutput(slot);
}

void MemoryLobby::TakeAll() {
  for (int slot = 1; slot <= transport_->slots(); ++slot) (void)transport_->TakeOutput(slot);
}

bool MemoryLobby::Closed(int slot) const {
  return transport_->Closed(slot);
}

std::string MemoryLobby::PaneText(Pane pane) const {
  return parts_->lobby().panes().Text(pane);
}

std::string MemoryLobby::FileText(std::string_view relative) const {
  // Queued writes must reach the file before it is read. A stalled writer is left alone, and the
  // text is then whatever was written earlier. A missing file reads as empty.
  if (parts_->started() && !parts_->writer().stalled()) parts_->writer().Drain();
  return dir_.Exists(relative) ? dir_.Read(relative) : std::string();
}

}  // namespace parlowen::testing::memory
