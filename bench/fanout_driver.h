// One sender broadcasting to R receivers, with a bounded number of messages in flight.
//
// Connection 0 is the sender: on the server the administrator "admin" (Access=1), whose
// "broadcastmsg" every playing slot receives as a GLOBALMSG; on the relay a plain client whose
// frames the relay copies to every client. Connections 1..R are the receivers ("r1".."rR" on the
// server). Ids above R belong to the caller (the login storm), whose events go to `extra`.
//
// Each broadcast's text is "#T SEQ NS": a tag letter (W warm-up, or the caller's tag), the
// sequence number and the send time (CLOCK_MONOTONIC). A receiver finds the "#" in either
// message layout, so both targets are measured by the same code. Message SEQ is complete when
// all R receivers have it; since every receiver gets the messages in order, that is also when
// all before it are complete.
#ifndef PARLOWEN_BENCH_FANOUT_DRIVER_H_
#define PARLOWEN_BENCH_FANOUT_DRIVER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "latency.h"
#include "load_pool.h"

namespace parlowen::bench {

struct FanoutFigures {
  int receivers = 0;
  int window = 0;
  std::int64_t messages = 0;
  double seconds = 0;
  double deliveries_per_s = 0;
  double cpu_ns_per_delivery = 0;  // the target process's CPU time / (messages x receivers)
  LatencyHistogram latency;        // send to receipt, every delivery
  std::string error;               // empty when the run completed
};

class FanoutDriver : public LoadEvents {
 public:
  // `spin`: the pool's threads busy-poll their connections (see LoadPool).
  FanoutDriver(int receivers, int extra_connections, int threads, bool spin,
               LoadEvents* extra = nullptr);
  ~FanoutDriver() override;

  // Opens the sender and the receivers (logging them in when `login` is set, password "pw"),
  // then broadcasts warm-up messages until every receiver has seen one. False with `error` set.
  bool Connect(int port, bool login, std::string& error);
  // The same across several lobbies: the sender on ports[0], the receivers split among the
  // ports in order (the first R/N on ports[0], and so on), each logged in. Latencies are then
  // also kept apart for the receivers of ports[0] and those of the others (LatencyOfLobbies).
  bool ConnectAcross(const std::vector<int>& ports, std::string& error);
  // Every tag's latency: the receivers on the sender's lobby (false) or on the others (true).
  LatencyHistogram LatencyOfLobbies(bool remote) const;

  // `messages` broadcasts, as fast as the window allows: the sender keeps at most `window`
  // messages sent and not yet complete. Reads `target`'s CPU time before and after.
  FanoutFigures Run(int window, int messages, ChildProcess& target);

  // Paced chat: one broadcast every `interval_ns`, tagged with the current Tag(), until `stop` is
  // set; at most `capacity` messages. The pace does not wait for the previous broadcast: a
  // server that stalls finds the broadcasts of the stall queued behind it, and each one's
  // latency counts the wait, as its players would see it. Run it on its own thread; read
  // LatencyOf() after it returns.
  void Pace(std::int64_t interval_ns, int capacity, const std::atomic<bool>& stop);
  void SetTag(char tag) { tag_.store(tag); }
  LatencyHistogram LatencyOf(char tag) const;

  LoadPool& pool() { return pool_; }
  int dropped() const { return dropped_.load(); }

  void OnReady(int id, int thread, std::int64_t login_ns) override;
  void OnFailed(int id, std::string_view why) override;
  void OnFrame(int id, int thread, std::string_view body) override;

 private:
  static constexpr int kTags = 4;  // M (measured), F (a storm's first second), S (the rest of
                                   // it), A (after it)
  static int TagIndex(char tag);
  bool Open(const std::vector<int>& ports, bool login, std::string& error);
  void Reset(int capacity, int window, std::int64_t total);
  void SendMoreLocked();
  void SendOne(std::int64_t seq, char tag);
  void Complete(std::int64_t seq);
  bool WaitComplete(std::int64_t count, std::int64_t deadline_ns);

  const int receivers_;
  LoadEvents* extra_;
  LoadPool pool_;
  std::vector<char> warmed_;  // per receiver, touched only on its own thread
  std::atomic<int> warm_count_{0};
  std::atomic<int> dropped_{0};
  std::string first_drop_;
  std::mutex drop_mu_;

  // One run's state.
  std::unique_ptr<std::atomic<int>[]> received_;
  std::int64_t capacity_ = 0;
  std::mutex send_mu_;
  std::int64_t sent_ = 0;   // under send_mu_
  std::int64_t total_ = 0;  // messages of this run; 0 for paced
  int window_ = 1;
  bool paced_ = false;
  std::atomic<std::int64_t> completed_{0};
  std::atomic<char> tag_{'M'};
  std::vector<std::vector<LatencyHistogram>> latency_;  // [thread][tag]
  std::vector<int> lobby_of_;                           // per receiver; empty: one lobby
  std::vector<std::vector<LatencyHistogram>> split_;    // [thread][0 local, 1 remote]
};

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_FANOUT_DRIVER_H_
