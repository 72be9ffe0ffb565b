// The soak's scheduler and its honest clients; the hostile ones are in soak_hostile.cpp.
#include "soak_driver.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "soak_clients.h"
#include "wire/frame.h"

namespace parlowen::bench {
namespace {

// Runs simulated chat clients against a server and checks both what they receive and what the
// server stores for them. The loop in Run takes pool events from an inbox, then fires timed events
// from a priority queue; together these drive each client's state, which only that thread changes.
// Pool threads enter through OnReady, OnFailed and OnFrame: they update an honest client's ledger
// under its mutex, check its replies and leave notes in the inbox. Each new connection raises the
// client's generation number, so timers set for an earlier one are dropped. WriteAccounts must
// come before Run, since the logins use those accounts.
constexpr std::int64_t kLoginTimeoutNs = 120'000'000'000;
constexpr std::int64_t kLeaveTimeoutNs = 60'000'000'000;
constexpr std::int64_t kCloseTimeoutNs = 30'000'000'000;
constexpr std::int64_t kWindDownNs = 180'000'000'000;
constexpr std::int64_t kPollNs = 20'000'000;
constexpr double kActMeanS = 2.0;  // an honest client's mean time between two actions
constexpr double kActMinS = 0.2;   // and the least: at most 5 messages a second
constexpr int kPartners = 3;       // private message targets of each honest client
constexpr std::size_t kMaxFriends = 20;
constexpr int kMaxFailuresKept = 20;

// SendTagged and HonestAct index this with % 8, so the number of entries and that constant must
// change together.
const char* kWords[] = {"hello", "again", "lobby", "nice", "game", "anyone", "ready", "later"};

}  // namespace

// rng_ is seeded before BuildClients draws from it, so the same seed and client count give the
// same private message partners.
SoakDriver::SoakDriver(const SoakSetup& setup)
    : setup_(setup), rng_(setup.seed), pool_(setup.threads, setup.clients + 1, *this) {
  BuildClients();
}

SoakDriver::~SoakDriver() {
  // Members are destroyed in reverse order of declaration, so streams_, honest_ and inbox_ go
  // before pool_. The pool has to stop here, while the members its callbacks use still exist.
  pool_.Shutdown();
}

void SoakDriver::BuildClients() {
  const int n = setup_.clients;
  // With 200 clients this gives 20 hostile, 180 honest and 3 administrators. The floors matter in
  // small runs: 2 clients become 2 honest and 1 hostile, which is three ids, as many as the
  // clients + 1 handed to the pool.
  const int hostile = std::max(1, n / 10);
  const int honest = std::max(2, n - hostile);
  const int admins = std::clamp(honest / 50, 2, 20);
  counts_.honest = honest;
  counts_.admins = admins;
  counts_.hostile = hostile;
  // Broadcast and global messages reach every client: their rate falls as N grows, so that the
  // deliveries per second stay about the same (8000 a second in all).
  const double chat_per_s = std::clamp(8000.0 / n, 1.0, 40.0);
  // The total rate is shared among the administrators. At 200 clients it is 40 messages a second
  // over 3 of them, so each sends one every 0.075 s; at 1000 clients it is 8 a second over 18, or
  // one every 2.25 s.
  chat_interval_s_ = admins / chat_per_s;

  // A client can't be its own partner, so honest - 1 is the most there can be. Without this cap
  // the search for distinct partners below would never end in a small run.
  const int partners = std::min(kPartners, honest - 1);
  const std::size_t stream_count =
      static_cast<std::size_t>(admins) * 3 + static_cast<std::size_t>(honest) * partners;
  // Sized once for every stream, because pool threads later index into it without a lock and
  // growth would move the elements. The count must match the calls to add below, which does no
  // bounds check: 3 administrators and 180 honest clients need 9 + 540 = 549.
  streams_ = std::vector<SoakStream>(stream_count);
  for (int i = 0; i < honest; ++i) {
    auto h = std::make_unique<Honest>();
    h->id = i;
    h->account.name = HonestName(i);
    h->account.password = CheapHashedPassword();
    // The administrators are the lowest ids, which the stream loop below relies on.
    h->account.access = i < admins ? 1 : 0;
    honest_.push_back(std::move(h));
  }
  std::size_t next = 0;
  // Fills the next free stream and returns its number, which travels in the message tag. The
  // prefix is the exact text a receiver must see in front of the tag, so it has to follow the
  // server's wording.
  auto add = [&](int sender, Channel channel, int target, std::string prefix) {
    SoakStream& s = streams_[next];
    s.sender = sender;
    s.channel = channel;
    s.target = target;
    s.prefix = std::move(prefix);
    return static_cast<int>(next++);
  };
  for (int a = 0; a < admins; ++a) {
    const std::string& name = honest_[a]->account.name;
    // HonestChat picks from chat_streams by position, so this order has to stay in step with its
    // kChatWords.
    for (Channel c : {Channel::kBroadcast, Channel::kGlobal, Channel::kAdmin}) {
      std::string prefix = c == Channel::kBroadcast ? name + ": "
                           : c == Channel::kGlobal  ? "(global) " + name + ": "
                                                    : "(admin " + name + ") ";
      const int s = add(a, c, -1, std::move(prefix));
      honest_[a]->chat_streams.push_back(s);
      // The sender is among the listeners, so an administrator's own chat is expected back as
      // well. The administrators' channel is expected only by clients with access.
      for (auto& h : honest_) {
        if (c != Channel::kAdmin || h->account.access > 0) h->ledger.AddStream(s);
      }
    }
  }
  for (auto& h : honest_) {
    std::vector<int> chosen;
    while (static_cast<int>(chosen.size()) < partners) {
      const int t = static_cast<int>(rng_() % static_cast<std::uint64_t>(honest));
      // Draws again on the client itself or a partner already chosen, so the streams of one sender
      // go to different targets.
      if (t == h->id || std::find(chosen.begin(), chosen.end(), t) != chosen.end()) continue;
      chosen.push_back(t);
      const int s = add(h->id, Channel::kPrivate, t, h->account.name + " tells you, '");
      h->private_streams.push_back(s);
      honest_[t]->ledger.AddStream(s);
    }
  }
  for (int j = 0; j < hostile; ++j) {
    auto x = std::make_unique<Hostile>();
    // Hostile ids follow the honest ones, so comparing an id with honest_.size() tells the two
    // kinds apart in Drain, Dispatch and the pool callbacks.
    x->id = honest + j;
    x->index = j;
    x->account = HostileName(j);
    hostile_.push_back(std::move(x));
  }
}

// Draws from rng_, which has no lock, so it belongs on the scheduler thread. The bounds are
// seconds and the result is nanoseconds.
std::int64_t SoakDriver::Uniform(double lo_s, double hi_s) {
  std::uniform_real_distribution<double> d(lo_s, hi_s);
  return static_cast<std::int64_t>(d(rng_) * 1e9);
}

// The queue puts the earliest time on top; events with equal times come out in no fixed order. The
// generation passed in is the one Dispatch later compares with the client's.
void SoakDriver::Schedule(std::int64_t at, int id, int gen, Kind kind) {
  events_.push(Event{at, id, gen, kind});
}

// Callable from pool threads and the scheduler. It locks counts_mu_, which is not recursive, so a
// caller must not hold that mutex. Every failure is counted, but only the first 20 texts are kept.
void SoakDriver::Fail(const std::string& what) {
  std::lock_guard<std::mutex> lock(counts_mu_);
  ++counts_.failures;
  if (static_cast<int>(counts_.first_failures.size()) < kMaxFailuresKept)
    counts_.first_failures.push_back(what);
}

// A write that does not go through counts as a failure only for honest clients.
bool SoakDriver::Send(int id, const std::string& frame) {
  if (pool_.TryWrite(id, frame)) return true;
  if (id < static_cast<int>(honest_.size())) {
    Fail(honest_[static_cast<std::size_t>(id)]->account.name +
         ": a message could not be sent at once (the server does not read?)");
  }
  return false;
}

// Client states are read without a lock, so call this on the thread that runs Run, for instance
// from its tick, or after Run has returned.
SoakCounts SoakDriver::Counts() {
  SoakCounts c;
  {
    std::lock_guard<std::mutex> lock(counts_mu_);
    c = counts_;
  }
  // A leaving client still has its connection open and is waiting for messages, so it counts as
  // playing.
  c.playing = static_cast<int>(std::count_if(honest_.begin(), honest_.end(), [](const auto& h) {
    return h->state == State::kPlaying || h->state == State::kLeaving;
  }));
  return c;
}

// Writes the same account objects that CheckFile later compares with the files, so the expectation
// and the disk start out equal. setup_.folder must be set.
void SoakDriver::WriteAccounts() const {
  for (const auto& h : honest_)
    setup_.folder->WriteAccount(h->account.name, h->account.password, h->account.access);
  for (const auto& x : hostile_) setup_.folder->WriteAccount(x->account, CheapHashedPassword(), 0);
}

void SoakDriver::Run(int port, std::int64_t tick_ns,
                     const std::function<bool(std::int64_t)>& tick) {
  port_ = port;
  start_ns_ = NowNs();
  end_ns_ = start_ns_ + static_cast<std::int64_t>(setup_.minutes * 60e9);
  // A part of a minute gets a slot of its own: 1.5 minutes make two.
  latency_ = std::make_unique<MinuteLatency>(
      setup_.threads, static_cast<int>(std::ceil(setup_.minutes)), start_ns_);
  // Logins spread over 5 s, or over a quarter of the run if that is shorter: 0.2 minutes give 3 s.
  const double spread = std::min(5.0, setup_.minutes * 15);  // the first logins spread out
  for (auto& h : honest_) Schedule(start_ns_ + Uniform(0, spread), h->id, h->gen, Kind::kConnect);
  for (auto& x : hostile_)
    Schedule(start_ns_ + Uniform(0.5, spread + 0.5), x->id, x->gen, Kind::kHostileStart);
  std::int64_t next_tick = start_ns_;
  std::int64_t give_up = 0;
  while (true) {
    const std::int64_t now = NowNs();
    // Notes come first, so that a connection already reported as ended has its new state before
    // the timers due in this turn look at it.
    Drain(now);
    if (!winding_down_ && now >= end_ns_) {
      WindDown();
      give_up = now + kWindDownNs;
    }
    // `now` stays fixed for the turn, so an event that a handler schedules for later waits for
    // another turn and can't keep this loop running.
    while (!events_.empty() && events_.top().at <= now) {
      // Copied before the pop, since the handler may push new events into the queue.
      const Event e = events_.top();
      events_.pop();
      Dispatch(e);
    }
    if (now >= next_tick) {
      // Stopping here skips the wind-down and the final file checks.
      if (!tick(now)) return;
      // Adding to the planned time, not to `now`, keeps late turns from shifting all later ticks.
      next_tick += tick_ns;
    }
    if (winding_down_) {
      const bool honest_done = std::all_of(honest_.begin(), honest_.end(),
                                           [](const auto& h) { return h->state == State::kDone; });
      const bool hostile_done =
          std::all_of(hostile_.begin(), hostile_.end(), [](const auto& x) { return !x->open; });
      if (honest_done && hostile_done) break;
      if (now > give_up) {
        Fail("the honest clients had not all left 180 s after the end");
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Every honest account once more, now that nobody plays.
  for (auto& h : honest_) {
    const std::string why = CheckFile(*h);
    // The failure is recorded by hand because counts_mu_ is already held and Fail would lock it
    // again.
    std::lock_guard<std::mutex> lock(counts_mu_);
    ++counts_.files_checked;
    if (!why.empty()) {
      ++counts_.files_bad;
      ++counts_.failures;
      if (static_cast<int>(counts_.first_failures.size()) < kMaxFailuresKept)
        counts_.first_failures.push_back("at the end, account file of " + h->account.name + ": " +
                                         why);
    }
  }
}

void SoakDriver::Drain(std::int64_t) {
  std::vector<Note> notes;
  {
    std::lock_guard<std::mutex> lock(inbox_mu_);
    // Swapping empties the inbox in one short step, so pool threads are not held up while the
    // notes are handled, and handling them needs no lock.
    notes.swap(inbox_);
  }
  const int honest = static_cast<int>(honest_.size());
  for (Note& n : notes) {
    if (n.id < honest) {
      Honest& h = *honest_[static_cast<std::size_t>(n.id)];
      // OnFrame queues no notes for honest clients, so anything other than kReady here is an end.
      if (n.kind == Note::kReady) {
        HonestReady(h);
      } else {
        HonestEnded(h, n.text);
      }
      continue;
    }
    Hostile& x = *hostile_[static_cast<std::size_t>(n.id - honest)];
    switch (n.kind) {
      case Note::kReady:
        HostileReady(x);
        break;
      case Note::kEnded:
        HostileEnded(x, n.text);
        break;
      case Note::kFrame:
        HostileFrame(x, n.text);
        break;
    }
  }
}

void SoakDriver::Dispatch(const Event& e) {
  const int honest = static_cast<int>(honest_.size());
  if (e.id >= honest) {
    Hostile& x = *hostile_[static_cast<std::size_t>(e.id - honest)];
    // Drops timers of an earlier connection. A leave set for 40 s in a session lost at 12 s would
    // otherwise cut short the one that follows.
    if (e.gen != x.gen) return;
    if (e.kind == Kind::kHostileStart) {
      HostileStart(x);
    } else {
      HostileStep(x);
    }
    return;
  }
  Honest& h = *honest_[static_cast<std::size_t>(e.id)];
  if (e.gen != h.gen) return;
  switch (e.kind) {
    case Kind::kConnect:
      HonestConnect(h);
      break;
    case Kind::kAct:
      HonestAct(h);
      break;
    case Kind::kChat:
      HonestChat(h);
      break;
    case Kind::kLeave:
      HonestLeave(h);
      break;
    case Kind::kPoll:
      HonestPoll(h);
      break;
    case Kind::kHostileStart:
    case Kind::kHostileStep:
      break;
  }
}

void SoakDriver::WindDown() {
  // Set before any client is touched, because the handlers read it: ended clients then go to kDone
  // and hostile ones do not start again.
  winding_down_ = true;
  for (auto& x : hostile_) {
    if (x->open) pool_.Close(x->id);
  }
  for (auto& h : honest_) {
    // Clients still logging in are left alone; HonestReady sends them off when their login
    // succeeds. Those already leaving or closing finish by themselves.
    if (h->state == State::kPlaying) HonestLeave(*h);
    if (h->state == State::kOffline) h->state = State::kDone;
  }
}

// ---- honest clients

void SoakDriver::HonestConnect(Honest& h) {
  if (h.state != State::kOffline) return;
  if (winding_down_) {
    h.state = State::kDone;
    return;
  }
  h.state = State::kLoggingIn;
  ++h.gen;
  h.deadline = NowNs() + kLoginTimeoutNs;
  pool_.Open(h.id, port_, BenchFolder::LoginFrame(h.account.name, "pw"), HonestAddress(h.id));
  Schedule(h.deadline, h.id, h.gen, Kind::kPoll);
}

void SoakDriver::HonestReady(Honest& h) {
  if (h.state != State::kLoggingIn) return;
  h.state = State::kPlaying;
  {
    std::lock_guard<std::mutex> lock(counts_mu_);
    ++counts_.honest_logins;
  }
  const std::int64_t now = NowNs();
  // A login that completes after the end still goes through the normal leave, so its account file
  // is checked too.
  if (winding_down_) {
    HonestLeave(h);
    return;
  }
  Schedule(now + Uniform(kActMinS, kActMeanS), h.id, h.gen, Kind::kAct);
  if (!h.chat_streams.empty()) {
    Schedule(now + Uniform(0.05, chat_interval_s_), h.id, h.gen, Kind::kChat);
  }
  Schedule(now + Uniform(10, 40), h.id, h.gen, Kind::kLeave);
}

void SoakDriver::SendTagged(Honest& h, int stream, const std::string& word) {
  SoakStream& s = streams_[static_cast<std::size_t>(stream)];
  // Numbered before it is written: a receiver that reads `next` later knows the message was sent
  // after that reading.
  const std::int64_t seq = s.next.fetch_add(1);
  const std::string text = TaggedText(stream, seq, NowNs(), kWords[seq % 8]);
  const std::string frame =
      s.channel == Channel::kPrivate
          ? wire::Frame(
                {"playermsg", honest_[static_cast<std::size_t>(s.target)]->account.name, text})
          : wire::Frame({word, text});
  ++chat_.sent;
  Send(h.id, frame);
}

void SoakDriver::HonestAct(Honest& h) {
  if (h.state != State::kPlaying) return;
  const std::int64_t now = NowNs();
  std::exponential_distribution<double> gap(1.0 / kActMeanS);
  Schedule(now + static_cast<std::int64_t>(std::max(kActMinS, gap(rng_)) * 1e9), h.id, h.gen,
           Kind::kAct);
  const bool admin = h.account.access > 0;
  const std::string& self = h.account.name;
  const int roll = static_cast<int>(rng_() % 100);
  const std::string words = kWords[rng_() % 8];
  if (roll < 30 && !h.private_streams.empty()) {
    SendTagged(h, h.private_streams[rng_() % h.private_streams.size()], "playermsg");
  } else if (roll < 38) {
    Send(h.id, wire::Frame({"saymsg", words}));
  } else if (roll < 45) {
    Send(h.id, wire::Frame({"emotemsg", words}));
  } else if (roll < 50 && !admin) {
    Send(h.id, wire::Frame({"broadcastmsg", words}));  // "disabled" for a player
  } else if (roll < 55 && !admin) {
    Send(h.id, wire::Frame({"globalmsg", words}));
  } else if (roll < 60 && !admin) {
    Send(h.id, wire::Frame({"adminmsg", words}));  // goes nowhere from a player
  } else if (roll < 72) {
    AccountExpectation& a = h.account;
    if (a.guild.empty()) {
      a.guild = "G" + std::to_string(rng_() % 50);
      a.guild_rank = 4;
      Send(h.id, wire::Frame({"makeguild", self, a.guild}));
    } else if (rng_() % 2 == 0) {
      a.guild.clear();
      a.guild_rank = 0;
      Send(h.id, wire::Frame({"guildleave"}));
    } else {
      a.guild_rank = static_cast<int>(rng_() % 256);
      Send(h.id, wire::Frame({"guildchangeaccess", self, std::to_string(a.guild_rank)}));
    }
  } else if (roll < 80) {
    const std::string& name = honest_[rng_() % honest_.size()]->account.name;
    auto& friends = h.account.friends;
    if (name != self && friends.size() < kMaxFriends &&
        std::find(friends.begin(), friends.end(), name) == friends.end()) {
      friends.push_back(name);
      Send(h.id, wire::Frame({"friendsrcool", name}));
    }
  } else if (roll < 90) {
    Send(h.id, wire::Frame({"playerstatspacket", self}));
  } else {
    Send(h.id, wire::Frame({"gameslist"}));
  }
}

void SoakDriver::HonestChat(Honest& h) {
  if (h.state != State::kPlaying) return;
  std::exponential_distribution<double> gap(1.0 / chat_interval_s_);
  Schedule(NowNs() + static_cast<std::int64_t>(std::max(0.02, gap(rng_)) * 1e9), h.id, h.gen,
           Kind::kChat);
  const int roll = static_cast<int>(rng_() % 100);
  // 45 percent go to broadcast, 35 to global and 20 to the administrators' channel. HonestReady
  // schedules this event only for clients that have chat streams, so the index is valid.
  const int index = roll < 45 ? 0 : roll < 80 ? 1 : 2;
  static const char* const kChatWords[] = {"broadcastmsg", "globalmsg", "adminmsg"};
  SendTagged(h, h.chat_streams[static_cast<std::size_t>(index)], kChatWords[index]);
}

void SoakDriver::HonestLeave(Honest& h) {
  if (h.state != State::kPlaying) return;
  // Changing the state first stops further acts and chats, as their handlers return unless the
  // client is playing.
  h.state = State::kLeaving;
  {
    // Pool threads may be recording messages in this ledger at the same moment.
    std::lock_guard<std::mutex> lock(h.mu);
    h.ledger.Mark(streams_, chat_);
  }
  h.deadline = NowNs() + kLeaveTimeoutNs;
  Schedule(NowNs() + kPollNs, h.id, h.gen, Kind::kPoll);
}

void SoakDriver::HonestPoll(Honest& h) {
  const std::int64_t now = NowNs();
  switch (h.state) {
    case State::kLoggingIn:
      if (now >= h.deadline) {
        Fail(h.account.name + ": no answer to its login within 120 s");
        pool_.Close(h.id);
      }
      return;
    case State::kLeaving: {
      std::int64_t missing = 0;
      {
        // Complete and Finish run under one lock, so no message can slip in between the test and
        // the final count.
        std::lock_guard<std::mutex> lock(h.mu);
        if (!h.ledger.Complete() && now < h.deadline) {
          Schedule(now + kPollNs, h.id, h.gen, Kind::kPoll);
          return;
        }
        missing = h.ledger.Finish(chat_, true);
      }
      if (missing > 0) {
        Fail(h.account.name + ": " + std::to_string(missing) +
             " messages it had to get never came (waited 60 s)");
      }
      h.state = State::kClosing;
      h.deadline = now + kCloseTimeoutNs;
      // Only the sending side is shut. The server is expected to close the connection itself, and
      // that close reaches HonestEnded, where the file is checked.
      pool_.ShutdownSend(h.id);
      Schedule(h.deadline, h.id, h.gen, Kind::kPoll);
      return;
    }
    case State::kClosing:
      if (now >= h.deadline) {
        Fail(h.account.name + ": the server did not close the connection within 30 s of its end");
        pool_.Close(h.id);
      }
      return;
    default:
      return;
  }
}

std::string SoakDriver::CheckFile(const Honest& h) {
  return CheckAccountFile(setup_.folder->File("accounts/" + h.account.name + ".ini"), h.account);
}

void SoakDriver::HonestEnded(Honest& h, const std::string& why) {
  const State was = h.state;
  if (was == State::kLoggingIn) {
    // An end caused by this program's own Close follows the login timeout, which HonestPoll has
    // already reported.
    if (why != kClosedHere) Fail(h.account.name + ": login refused: " + why);
    h.state = State::kOffline;
    // This also serves the wind-down: HonestConnect then turns the offline client into a finished
    // one, so Run can end.
    Schedule(NowNs() + Uniform(1, 3), h.id, h.gen, Kind::kConnect);
    return;
  }
  if (was != State::kPlaying && was != State::kLeaving && was != State::kClosing) return;
  if (was != State::kClosing) Fail(h.account.name + ": lost its connection in play: " + why);
  // The server saves the account before it closes the connection: the file holds the session now.
  const std::string bad = CheckFile(h);
  {
    std::lock_guard<std::mutex> lock(counts_mu_);
    ++counts_.sessions_ended;
    ++counts_.files_checked;
    if (!bad.empty()) ++counts_.files_bad;
  }
  if (!bad.empty()) Fail("account file of " + h.account.name + " after its session: " + bad);
  {
    // HonestFrame reads the saved values on a pool thread under this mutex; h.account itself
    // belongs to the scheduler.
    std::lock_guard<std::mutex> lock(h.mu);
    h.saved_guild = h.account.guild;
    h.saved_rank = h.account.guild_rank;
  }
  h.state = winding_down_ ? State::kDone : State::kOffline;
  if (h.state == State::kOffline) {
    Schedule(NowNs() + Uniform(0.5, 3), h.id, h.gen, Kind::kConnect);
  }
}

// Pool thread, under h.mu.
void SoakDriver::HonestFrame(Honest& h, int thread, std::string_view body) {
  const wire::Message m = wire::Decode(body);
  const std::string_view text = m.Field(0);
  if (m.word == "GLOBALMSG" || m.word == "ADMINMSG" || m.word == "PLAYERMSG") {
    if (m.word == "PLAYERMSG" && text.substr(0, 9) == "You tell ") return;
    const std::size_t at = text.find('~');
    int stream = 0;
    std::int64_t seq = 0, sent_ns = 0;
    if (at == std::string_view::npos || !ParseTag(text.substr(at), stream, seq, sent_ns)) return;
    const bool known = stream >= 0 && static_cast<std::size_t>(stream) < streams_.size();
    const SoakStream* s = known ? &streams_[static_cast<std::size_t>(stream)] : nullptr;
    const char* word = !s                                ? ""
                       : s->channel == Channel::kAdmin   ? "ADMINMSG"
                       : s->channel == Channel::kPrivate ? "PLAYERMSG"
                                                         : "GLOBALMSG";
    if (!s || m.word != word || text.substr(0, at) != s->prefix) {
      ++chat_.garbled;
      return;
    }
    h.ledger.Receive(stream, seq, chat_);
    latency_->Add(thread, NowNs(), sent_ns);
  } else if (m.word == "PLAYERSTATSPACKET") {
    if (text != h.account.name) return;
    const std::string rank = m.Field(10).empty() ? "0" : std::string(m.Field(10));
    if (m.Field(9) != h.saved_guild || rank != std::to_string(h.saved_rank) ||
        m.Field(11) != std::to_string(h.account.access)) {
      Fail(h.account.name + ": its statistics show guild \"" + std::string(m.Field(9)) +
           "\" rank " + rank + ", its file was saved with \"" + h.saved_guild + "\" rank " +
           std::to_string(h.saved_rank));
    }
    std::lock_guard<std::mutex> lock(counts_mu_);
    ++counts_.stats_checked;
  } else if (m.word == "GAMESLIST") {
    bool same =
        text == std::to_string(setup_.games.size()) && m.fields.size() == setup_.games.size() + 1;
    for (std::size_t i = 0; same && i < setup_.games.size(); ++i)
      same = m.fields[i + 1] == setup_.games[i];
    if (!same) Fail(h.account.name + ": a games list that is not the one in games.ini");
    std::lock_guard<std::mutex> lock(counts_mu_);
    ++counts_.games_checked;
  } else if (m.word == "ALERTMSG") {
    Fail(h.account.name + " was told \"" + std::string(text) + "\"");
  }
}

// ---- pool events

void SoakDriver::OnReady(int id, int, std::int64_t) {
  if (id < static_cast<int>(honest_.size())) {
    Honest& h = *honest_[static_cast<std::size_t>(id)];
    std::lock_guard<std::mutex> lock(h.mu);
    // Begun before the note is queued, so the ledger is ready by the time HonestReady puts the
    // client in play.
    h.ledger.Begin(streams_);
  }
  std::lock_guard<std::mutex> lock(inbox_mu_);
  inbox_.push_back(Note{id, Note::kReady, {}});
}

void SoakDriver::OnFailed(int id, std::string_view why) {
  if (id < static_cast<int>(honest_.size())) {
    Honest& h = *honest_[static_cast<std::size_t>(id)];
    std::lock_guard<std::mutex> lock(h.mu);
    h.ledger.Finish(chat_, false);
  }
  std::lock_guard<std::mutex> lock(inbox_mu_);
  inbox_.push_back(Note{id, Note::kEnded, std::string(why)});
}

void SoakDriver::OnFrame(int id, int thread, std::string_view body) {
  if (id < static_cast<int>(honest_.size())) {
    Honest& h = *honest_[static_cast<std::size_t>(id)];
    std::lock_guard<std::mutex> lock(h.mu);
    HonestFrame(h, thread, body);
    return;
  }
  // Of a hostile connection only the replies to its requests and the alerts matter.
  if (body.substr(0, 9) != std::string_view("PLAINMSG\0", 9) &&
      body.substr(0, 9) != std::string_view("ALERTMSG\0", 9)) {
    return;
  }
  std::lock_guard<std::mutex> lock(inbox_mu_);
  inbox_.push_back(Note{id, Note::kFrame, std::string(body)});
}

}  // namespace parlowen::bench
