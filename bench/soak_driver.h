// The soak's clients: honest and hostile ones over one LoadPool, driven by one scheduler thread.
//
// Honest client (one account each, "h" and five digits, so that no name is the prefix of another;
// some have Access=1 and chat on the broadcast, global and administrators' channels):
//
//   offline --Open+login--> logging in --MAXINFO--> playing --session over--> leaving
//      ^                                              (acts at random)          | waits for what
//      its |                                                                        | ledger
//      requires
//      +----- account file checked <---- server closed <---- closing <-- ShutdownSend
//
// While playing it sends private messages to its partners, talks on the channels it may not use
// (and hears that they are off), changes its guild (on itself only: founds one, leaves it, sets
// its rank), adds friends, asks for its own statistics (which must show what the file held at the
// login) and the games list (which must be the one written). Ordinary players stay far below the
// flood window (one message at least 200 ms after the last, under 100 bytes each).
//
// Hostile client (its own account, "x" and five digits): runs one script after another, each on a
// fresh connection: flooding, garbage before and in play, an oversized frame, a login that stops
// reading, an idle connection, a wrong password, wrong codes, creating and deleting an account,
// deletes of honest accounts without the codes, a silent connection past the login time-out,
// floods of creates and of wrong passwords from one address each. Their ends (kicks, closes,
// throttles) are expected; a login that should fail and succeeds is a failure. The honest clients
// come from addresses of their own (127.3.x.y), so that what the hostile ones provoke against
// their addresses never reaches an honest one.
//
// Pool events arrive on the pool threads; the receive ledger is updated there under the client's
// lock, everything else is handed to the scheduler thread through an inbox.
#ifndef PARLOWEN_BENCH_SOAK_DRIVER_H_
#define PARLOWEN_BENCH_SOAK_DRIVER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "load_pool.h"
#include "soak_ledger.h"

namespace parlowen::bench {

struct SoakSetup {
  int clients = 200;
  double minutes = 1;
  std::uint64_t seed = 16;
  int threads = 4;
  const BenchFolder* folder = nullptr;
  std::vector<std::string> games;  // what games.ini holds
};

enum class Script {
  kFlood,
  kGarbage,
  kGarbageInPlay,
  kOversized,
  kStopReading,
  kIdle,
  kWrongPassword,
  kWrongCodes,
  kCreateDelete,
  kCodelessDelete,  // deletes without the codes against honest accounts: alerted and closed
  kSilent,          // says nothing from kSilentAddress: closed at the login time-out or the cap
  kCreateFlood,     // creates one after another from kCreateAddress: throttled after a few
  kQueuedLogins,    // wrong passwords from kQueuedAddress, many at once: refused, never hashed
  kFriendFlood,     // friend adds in bursts in play, each a write of its file: kicked for flooding
  kCount
};
const char* ScriptName(Script script);

struct ScriptCounts {
  std::int64_t runs = 0;
  std::int64_t ended_by_server = 0;  // kicked, refused or closed by the server
  std::int64_t expected_reply = 0;   // the reply the script provokes came
  std::int64_t other_reply = 0;
  std::string first_other;
};

// What a scheduler loop turn reports to the caller (every 10 s) and what the run ends with.
struct SoakCounts {
  int honest = 0, admins = 0, hostile = 0;
  int playing = 0;  // honest clients in play now
  std::int64_t honest_logins = 0;
  std::int64_t sessions_ended = 0;
  std::int64_t files_checked = 0;
  std::int64_t files_bad = 0;
  std::int64_t stats_checked = 0;
  std::int64_t games_checked = 0;
  std::int64_t failures = 0;
  std::vector<std::string> first_failures;
  std::array<ScriptCounts, static_cast<std::size_t>(Script::kCount)> scripts{};
};

class SoakDriver : public LoadEvents {
 public:
  explicit SoakDriver(const SoakSetup& setup);
  ~SoakDriver() override;

  // The honest and hostile accounts (one-iteration hashes of "pw"), before the server starts.
  void WriteAccounts() const;

  // Runs the clients for the set minutes, then stops the hostile ones, lets every honest one leave
  // (checking its file) and checks every honest account file once more. `tick` is called on this
  // thread about every `tick_ns`; it returns false to stop the run at once (the server died).
  void Run(int port, std::int64_t tick_ns, const std::function<bool(std::int64_t now_ns)>& tick);

  SoakCounts Counts();
  const ChatTotals& chat() const { return chat_; }
  const MinuteLatency& latency() const { return *latency_; }
  std::int64_t start_ns() const { return start_ns_; }

  void OnReady(int id, int thread, std::int64_t login_ns) override;
  void OnFailed(int id, std::string_view why) override;
  void OnFrame(int id, int thread, std::string_view body) override;

 private:
  enum class State { kOffline, kLoggingIn, kPlaying, kLeaving, kClosing, kDone };
  struct Honest;
  struct Hostile;
  enum class Kind { kConnect, kAct, kChat, kLeave, kPoll, kHostileStart, kHostileStep };
  struct Event {
    std::int64_t at;
    int id;
    int gen;
    Kind kind;
    bool operator>(const Event& o) const { return at > o.at; }
  };
  struct Note {
    int id;
    enum Kind { kReady, kEnded, kFrame } kind;
    std::string text;  // kEnded: why; kFrame: the body
  };

  void BuildClients();
  void Schedule(std::int64_t at, int id, int gen, Kind kind);
  void Dispatch(const Event& e);
  void Drain(std::int64_t now);
  void Fail(const std::string& what);
  std::int64_t Uniform(double lo_s, double hi_s);
  bool Send(int id, const std::string& frame);

  // Honest side (soak_driver.cpp).
  void HonestConnect(Honest& h);
  void HonestReady(Honest& h);
  void HonestEnded(Honest& h, const std::string& why);
  void HonestAct(Honest& h);
  void HonestChat(Honest& h);
  void HonestLeave(Honest& h);
  void HonestPoll(Honest& h);
  void SendTagged(Honest& h, int stream, const std::string& word);
  std::string CheckFile(const Honest& h);
  void HonestFrame(Honest& h, int thread, std::string_view body);
  void WindDown();

  // Hostile side (soak_hostile.cpp).
  void HostileStart(Hostile& x);
  void HostileReady(Hostile& x);
  void HostileEnded(Hostile& x, const std::string& why);
  void HostileStep(Hostile& x);
  void HostileFrame(Hostile& x, std::string_view body);
  void HostileReply(Hostile& x, bool expected, std::string_view text);

  SoakSetup setup_;
  int port_ = 0;
  std::mt19937_64 rng_;
  LoadPool pool_;
  std::vector<SoakStream> streams_;
  std::vector<std::unique_ptr<Honest>> honest_;
  std::vector<std::unique_ptr<Hostile>> hostile_;
  ChatTotals chat_;
  std::unique_ptr<MinuteLatency> latency_;
  std::int64_t start_ns_ = 0;
  std::int64_t end_ns_ = 0;
  bool winding_down_ = false;
  double chat_interval_s_ = 1;  // mean interval of one administrator's chat messages
  bool create_busy_ = false;    // one create/delete script at a time: each costs two full hashes
  std::int64_t next_wrong_password_ns_ = 0;  // the earliest start of the next wrong password

  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
  std::mutex inbox_mu_;
  std::vector<Note> inbox_;
  std::mutex counts_mu_;
  SoakCounts counts_;
};

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_SOAK_DRIVER_H_
