/*
 * Puts one lobby's chat and player list on a NATS bus and takes in what other lobbies send.
 * Outgoing messages pass through Publish, which counts those that do not go out; incoming ones
 * enter at OnMessage, which decodes them and picks a handler by the kind of their body. The roster
 * runs on a timer: a Tick compares the players in play with published_ and listed_, and sends the
 * difference under a new seq_. Connect sizes those tables, hooks the object into the lobby and
 * starts the timer; Stop unhooks it.
 */
#include "session/lobby_bus.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <random>

#include "core/text.h"
#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint64_t NewRun() {
  std::random_device random;
  // Two draws fill the upper and lower halves of the number; a result of zero is drawn again, so a
  // run is never 0.
  std::uint64_t run = 0;
  while (run == 0) run = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  return run;
}

// A name another lobby can take in (bus/bus_messages.h); a slot named otherwise is counted but
// cannot be found from another lobby.
bool Travels(std::string_view name) {
  if (name.empty() || name.size() > kMaxBusName) return false;
  return IsPrintableText(name);
}

}  // namespace

struct LobbyBus::Timer {
  explicit Timer(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
};

// remote_ is built from name_ and run_, so both must stay declared before it in the class: members
// are initialised in the order of their declaration.
LobbyBus::LobbyBus(Lobby& lobby, asio::io_context& io, std::string name)
    : lobby_(lobby),
      io_(io),
      name_(std::move(name)),
      run_(NewRun()),
      remote_(name_, run_),
      timer_(std::make_unique<Timer>(io)),
      alive_(std::make_shared<bool>(true)) {}

LobbyBus::~LobbyBus() {
  Stop();
  *alive_ = false;
}

Status LobbyBus::Connect(std::string_view url) {
  lobby_.AssertOnServerThread();
  if (!IsValidLobbyName(name_)) {
    return Status::Invalid("a lobby's name is 1 to 64 letters, digits, '-' and '_'");
  }
  // The tables are indexed by slot number itself, and slots count from 1, hence the extra element:
  // 8 players need indexes up to 8, so 9 elements.
  const auto players = static_cast<std::size_t>(lobby_.state().MaxPlayers()) + 1;
  published_.assign(players, std::string());
  seen_.assign(players, 0);
  bus_ = std::make_unique<NatsBus>(io_);
  BusOptions options;
  options.no_echo = true;
  options.max_message_bytes = kMaxBusPayload;
  // A chat line goes out at once rather than a millisecond later with the next ones; a bus
  // that takes no bytes for kWriteDeadlineMs is taken as lost rather than let hold up the
  // server thread.
  options.send_at_once = true;
  options.write_deadline = std::chrono::milliseconds(kWriteDeadlineMs);
  options.lost = [this] { OnLost(); };
  options.back = [this] { OnBack(); };
  // One handler serves all four subscriptions and ignores the subject, since the decoded body
  // already tells what kind of message it is.
  auto hear = [this](std::string, std::string payload) { OnMessage(payload); };
  Status s = bus_->Connect(url, std::move(options));
  if (s) s = bus_->Subscribe(kLinesSubject, hear);
  if (s) s = bus_->Subscribe(kSyncSubject, hear);
  if (s) s = bus_->Subscribe(kRosterSubjects, hear);
  if (s) s = bus_->Subscribe(PrivateSubject(name_), hear);
  if (s) s = bus_->Flush(std::chrono::milliseconds(5000));
  // Each step above runs only if the one before succeeded, so the first failure ends up here. The
  // lobby is not hooked yet, and with bus_ empty a later Stop returns at once.
  if (!s) {
    bus_.reset();
    return Status::Error("cannot join the lobby bus at " + std::string(url) + ": " + s.message(),
                         s.code());
  }
  up_ = true;
  lobby_.SetBus(this);
  // The first Tick has to come before the snapshot: it fills listed_ and published_, which
  // PublishSnapshot reads. An empty target in the request afterwards means every lobby.
  Tick();
  last_snapshot_ms_ = NowMs();
  PublishSnapshot();
  AskForRosters({});
  ArmTimer();
  CountInMetrics();
  return Status::Ok();
}

void LobbyBus::Stop() {
  if (!bus_) return;
  timer_->timer.cancel();
  lobby_.SetBus(nullptr);
  up_ = false;
  CountInMetrics();  // while the client's own count of what it dropped is still there
  bus_.reset();
}

void LobbyBus::Say(const std::string& line) {
  lobby_.observer().OnServerError(line);
  lobby_.panes().AppendChatLine(Pane::Main, line);
}

void LobbyBus::CountInMetrics() {
  ServerMetrics::Bus& m = lobby_.metrics().bus;
  ServerMetrics::Set(m.joined, 1);
  ServerMetrics::Set(m.connected, up_ ? 1 : 0);
  ServerMetrics::Set(m.other_lobbies, RemoteLobbyCount());
  // A negative total would turn into a huge number in the unsigned cast (-1 becomes 2^64 - 1), so
  // it is raised to 0 first.
  ServerMetrics::Set(m.remote_players, static_cast<std::uint64_t>(std::max(0, RemotePlaying())));
  ServerMetrics::Set(m.refused, refused_);
  ServerMetrics::Set(m.lost, lost());
}

void LobbyBus::Publish(const std::string& subject, const BusMessage& message) {
  if (!bus_ || !bus_->Publish(subject, EncodeBusMessage(message))) ++unsent_;
}

void LobbyBus::Relay(RelayForm form, std::uint8_t number, std::string_view text) {
  if (!IsBusText(text)) {
    ++unsent_;
    return;
  }
  Publish(std::string(kLinesSubject),
          BusMessage{name_, RelayedLine{form, number, std::string(text)}});
}

std::optional<std::string> LobbyBus::TellRemote(std::string_view sender, std::string_view prefix,
                                                std::string_view text) {
  const auto found = remote_.FindByPrefix(prefix);
  // The sender must pass the same name test as a listed player. What is sent on is the full name
  // found, not the prefix, because OnPrivate at the other end compares whole names.
  if (!found || !Travels(TrimView(sender)) || !IsBusText(text)) return std::nullopt;
  Publish(PrivateSubject(found->lobby),
          BusMessage{name_, PrivateLine{Trim(sender), found->name, std::string(text)}});
  return found->name;
}

void LobbyBus::OnMessage(std::string_view payload) {
  std::optional<BusMessage> message = DecodeBusMessage(payload);
  // The bus does not send a lobby its own messages back (no echo), so whatever comes is another
  // lobby's, also one that calls itself by this lobby's name (RemoteLobbies tells those apart).
  if (!message) {
    ++refused_;
    CountInMetrics();
    return;
  }
  if (const auto* line = std::get_if<RelayedLine>(&message->body)) {
    OnLine(*line);
  } else if (const auto* pm = std::get_if<PrivateLine>(&message->body)) {
    OnPrivate(*pm);
  } else if (const auto* news = std::get_if<RosterNews>(&message->body)) {
    OnRoster(message->origin, *news);
  } else if (const auto* ask = std::get_if<SyncAsk>(&message->body)) {
    // Only a flag is raised, so several requests arriving between two Ticks are answered by one
    // snapshot.
    if (ask->target.empty() || ask->target == name_) snapshot_wanted_ = true;
  }
}

void LobbyBus::OnLine(const RelayedLine& line) {
  DeliverFromBus(lobby_, line);
}

void LobbyBus::OnPrivate(const PrivateLine& pm) {
  // The first player whose trimmed name matches, ignoring case, gets the message. If he has left
  // since the sender's lobby last heard the roster, nobody matches and it is dropped without a
  // reply.
  for (const int slot : lobby_.state().index().playing().numbers()) {
    if (EqualsNoCase(TrimView(lobby_.state().Slot(slot)->Name), pm.target)) {
      SendPlayerNotice(lobby_, slot, pm.sender + " tells you, '" + pm.text + "'", kNoticeGeneral);
      return;
    }
  }
}

void LobbyBus::OnRoster(const std::string& origin, const RosterNews& news) {
  switch (remote_.Hear(origin, news, NowMs())) {
    case RemoteLobbies::Verdict::kAskAgain:
      AskForRosters(origin);
      return;
    case RemoteLobbies::Verdict::kSameName:
      if (!same_name_said_) {
        same_name_said_ = true;
        Say("Another lobby on the bus is also named " + name_ +
            ": private messages and the network's count are not to be trusted until one is "
            "renamed.");
      }
      return;
    case RemoteLobbies::Verdict::kOk:
    case RemoteLobbies::Verdict::kNotListened:
      return;
  }
}

void LobbyBus::OnLost() {
  if (!up_) return;
  up_ = false;
  Say("The lobby bus is lost: chat goes on in this lobby, and reaches the other lobbies again "
      "once the bus is back.");
  CountInMetrics();
}

void LobbyBus::OnBack() {
  if (up_) return;
  up_ = true;
  Say("The lobby bus is back: chat reaches the other lobbies again.");
  // Both directions are renewed: the flag makes a Tick send this lobby's whole roster, and the
  // request fetches those of the others.
  snapshot_wanted_ = true;
  AskForRosters({});
  CountInMetrics();
}

void LobbyBus::AskForRosters(std::string target) {
  Publish(std::string(kSyncSubject), BusMessage{name_, SyncAsk{std::move(target)}});
}

void LobbyBus::PublishSnapshot() {
  const std::string subject = RosterSubject(name_);
  std::vector<RosterEntry> entries;
  for (const int slot : listed_) {
    entries.push_back({slot, published_[static_cast<std::size_t>(slot)]});
  }
  // Rounds up, so a last, partly filled part is still sent. Were kMaxRosterEntries 50, 120 entries
  // would give (120 + 49) / 50 = 3 parts of 50, 50 and 20. An empty roster still goes out as one
  // part without entries, which tells the others that nobody is listed.
  const std::size_t parts =
      entries.empty() ? 1 : (entries.size() + kMaxRosterEntries - 1) / kMaxRosterEntries;
  for (std::size_t part = 0; part < parts; ++part) {
    RosterNews news;
    news.kind = RosterNews::Kind::kSnapshot;
    news.run = run_;
    // A snapshot does not raise seq_: it repeats the roster as it stands after the change of that
    // number, and its parts share the number.
    news.seq = seq_;
    news.count = CountPlaying(lobby_);
    news.part = static_cast<int>(part);
    news.parts = static_cast<int>(parts);
    const std::size_t from = part * kMaxRosterEntries;
    const std::size_t to = std::min(entries.size(), from + kMaxRosterEntries);
    news.added.assign(entries.begin() + static_cast<std::ptrdiff_t>(from),
                      entries.begin() + static_cast<std::ptrdiff_t>(to));
    Publish(subject, BusMessage{name_, std::move(news)});
  }
}

void LobbyBus::Tick() {
  RosterNews change;
  change.kind = RosterNews::Kind::kChange;
  change.run = run_;
  std::vector<int> listed;
  for (const int slot : lobby_.state().index().playing().numbers()) {
    const std::string_view name = TrimView(lobby_.state().Slot(slot)->Name);
    // A player skipped here is not marked as seen, so if his slot was listed under an earlier
    // name, the second loop takes that name off the roster.
    if (!Travels(name)) continue;
    const auto at = static_cast<std::size_t>(slot);
    seen_[at] = 1;
    listed.push_back(slot);
    std::string& was = published_[at];
    if (was == name) continue;
    // A new name in a listed slot is a removal plus an addition: slot 3 going from Ann to Bob
    // removes {3, Ann} and adds {3, Bob}, two entries towards the limit below.
    if (!was.empty()) change.removed.push_back({slot, was});
    change.added.push_back({slot, std::string(name)});
    was = name;
  }
  for (const int slot : listed_) {
    const auto at = static_cast<std::size_t>(slot);
    if (seen_[at] != 0) continue;
    change.removed.push_back({slot, published_[at]});
    published_[at].clear();
  }
  // Only the marks set in this call are cleared, which leaves seen_ all zero for the next one.
  for (const int slot : listed) seen_[static_cast<std::size_t>(slot)] = 0;
  listed_ = std::move(listed);

  const std::int64_t now = NowMs();
  const std::string subject = RosterSubject(name_);
  if (!change.added.empty() || !change.removed.empty()) {
    // The number rises even when the change is too large to send, so the snapshot that replaces it
    // carries the new number.
    ++seq_;
    if (change.added.size() + change.removed.size() > kMaxRosterEntries) {
      snapshot_wanted_ = true;
    } else {
      change.seq = seq_;
      change.count = CountPlaying(lobby_);
      Publish(subject, BusMessage{name_, std::move(change)});
    }
  }
  // The flag stays up until the interval has passed. With the last snapshot at 1000 ms, a request
  // at 1050 is still held by a Tick at 1100 and answered by one at 1200.
  if (snapshot_wanted_ && now - last_snapshot_ms_ >= kSnapshotEveryMs) {
    snapshot_wanted_ = false;
    last_snapshot_ms_ = now;
    PublishSnapshot();
  }
  if (now - last_beat_ms_ >= kBeatMs) {
    last_beat_ms_ = now;
    RosterNews beat;
    beat.run = run_;
    beat.seq = seq_;
    beat.count = CountPlaying(lobby_);
    Publish(subject, BusMessage{name_, std::move(beat)});
    remote_.ForgetSilent(now);
  }
  CountInMetrics();
}

void LobbyBus::ArmTimer() {
  timer_->timer.expires_after(std::chrono::milliseconds(kChangeEveryMs));
  // A wait that had already ended when Stop cancelled it still runs: `alive` says whether this
  // object is still there.
  timer_->timer.async_wait([this, alive = alive_](const std::error_code& error) {
    // The order matters: *alive is tested before bus_, because bus_ is a member and may be gone
    // with the object, while the captured pointer keeps the flag itself in existence.
    if (error || !*alive || !bus_) return;
    Tick();
    ArmTimer();
  });
}

std::optional<std::string> TellOtherLobby(Outbox out, std::string_view sender,
                                          std::string_view prefix, std::string_view text) {
  Lobby& lobby = LobbyInternals::Of(out);
  LobbyBus* bus = lobby.bus();
  if (bus == nullptr) return std::nullopt;
  return bus->TellRemote(sender, prefix, text);
}

}  // namespace parlowen
