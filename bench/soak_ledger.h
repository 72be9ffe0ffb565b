// The soak's account of honest chat and honest account files.
//
// Every honest message that the server relays belongs to one stream: its sender, its channel
// (broadcast, global, administrators' channel, or private to one target) and a sequence number of
// its own, 0, 1, 2, ... across all of the sender's sessions. The text carries "~STREAM.SEQ.NS~"
// (NS: the CLOCK_MONOTONIC send time), right after what the server puts in front of it.
//
// A receiver's session runs from its MAXINFO to the end of its connection. What it must get from a
// stream is fixed by two readings of the stream's next sequence number: at the MAXINFO (`lo`: every
// message numbered from then on was sent after the server had the receiver in play) and when the
// receiver decides to leave (`hi`: it waits for everything numbered before, then ends its side of
// the connection). Everything in [lo, hi) must arrive once and in order; what is numbered before
// lo may arrive (the server may have handled it after the login) but still only once and in order.
#ifndef PARLOWEN_BENCH_SOAK_LEDGER_H_
#define PARLOWEN_BENCH_SOAK_LEDGER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "latency.h"

namespace parlowen::bench {

enum class Channel : char { kBroadcast = 'B', kGlobal = 'G', kAdmin = 'A', kPrivate = 'P' };

struct SoakStream {
  int sender = 0;
  Channel channel = Channel::kBroadcast;
  int target = -1;     // the receiver of a private stream
  std::string prefix;  // what the server writes in front of the sender's text
  std::atomic<std::int64_t> next{0};
};

// The text of message `seq` of `stream`: the tag, then a few words.
std::string TaggedText(int stream, std::int64_t seq, std::int64_t sent_ns, std::string_view words);
// Finds the tag at the start of `text`; false when there is none.
bool ParseTag(std::string_view text, int& stream, std::int64_t& seq, std::int64_t& sent_ns);

// Counters of all receivers together; any thread.
struct ChatTotals {
  std::atomic<std::int64_t> sent{0};        // honest messages that carry a tag
  std::atomic<std::int64_t> required{0};    // deliveries that had to happen
  std::atomic<std::int64_t> delivered{0};   // of those, the ones that did
  std::atomic<std::int64_t> extra{0};       // deliveries of messages sent around a login
  std::atomic<std::int64_t> lost{0};        // required and never delivered
  std::atomic<std::int64_t> duplicated{0};  // a sequence number seen twice in one session
  std::atomic<std::int64_t> disordered{0};  // a sequence number below one seen before
  std::atomic<std::int64_t> garbled{0};     // a tag in the wrong place or of an unknown stream
};

// One honest receiver's view of its incoming streams. Not thread-safe: its owner locks.
class ReceiverLedger {
 public:
  void AddStream(int stream) { rx_.emplace(stream, Rx{}); }
  bool Has(int stream) const { return rx_.count(stream) != 0; }
  // A session starts (the MAXINFO has come): lo of every stream is read now.
  void Begin(const std::vector<SoakStream>& streams);
  // One tagged message of an incoming stream in this session.
  void Receive(int stream, std::int64_t seq, ChatTotals& totals);
  // The receiver is leaving: hi of every stream is read now and the required count is added.
  void Mark(const std::vector<SoakStream>& streams, ChatTotals& totals);
  // Everything in [lo, hi) of every stream has arrived.
  bool Complete() const;
  // Ends the session: what is still missing counts as lost (when `count_missing`), later
  // deliveries are not counted. Returns the number missing.
  std::int64_t Finish(ChatTotals& totals, bool count_missing);
  bool active() const { return active_; }

 private:
  struct Rx {
    std::int64_t lo = 0;
    std::int64_t hi = INT64_MAX;
    std::int64_t last = -1;
    std::int64_t got = 0;  // received in [lo, hi)
  };
  std::unordered_map<int, Rx> rx_;
  bool active_ = false;
  bool marked_ = false;
};

// Send-to-receipt latency by minute of the run, filled from several threads.
class MinuteLatency {
 public:
  MinuteLatency(int threads, int minutes, std::int64_t start_ns);
  void Add(int thread, std::int64_t now_ns, std::int64_t sent_ns);
  // The merged histogram of one minute (0-based); minutes past the last one go to the last.
  LatencyHistogram Minute(int minute) const;
  int minutes() const { return minutes_; }

 private:
  struct PerThread {
    mutable std::mutex mu;
    std::vector<LatencyHistogram> minute;
  };
  std::vector<std::unique_ptr<PerThread>> threads_;
  int minutes_;
  std::int64_t start_ns_;
};

// What an honest account file must hold.
struct AccountExpectation {
  std::string name;
  std::string password;  // the stored form, unchanged by the server's saves
  int access = 0;
  std::string guild;
  int guild_rank = 0;
  std::vector<std::string> friends;  // in the order added
};

// Reads the file strictly (every line CR LF terminated, each a section header or Key=Value, no
// key twice in a section, only the sections Account and Friends) and compares the values. Empty
// when the file is whole and right, else what is wrong.
std::string CheckAccountFile(const std::string& file, const AccountExpectation& expected);

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_SOAK_LEDGER_H_
