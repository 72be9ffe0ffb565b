/*
 * Measures how long a broadcast from connection 0 takes to reach the receivers. Connecting must
 * succeed before Run or Pace, and both begin with Reset, which gives them fresh counters and
 * histograms. The measuring happens in OnFrame on the pool's threads: it adds the latency to that
 * thread's own histogram and counts the receipt. The last receipt of a message calls Complete,
 * which raises completed_ and, in a windowed run, sends the next messages. send_mu_ guards sent_.
 */
#include "fanout_driver.h"

#include <charconv>
#include <thread>

#include "bench_folder.h"
#include "wire/frame.h"

namespace parlowen::bench {
namespace {

constexpr int kOpenInFlight = 256;
constexpr int kOpenTimeoutMs = 180000;
constexpr std::int64_t kRunTimeoutNs = 300'000'000'000;

std::string ReceiverName(int id) {
  return AccountName("r", id);
}

std::string BroadcastFrame(char tag, std::int64_t seq) {
  char text[64];
  // NowNs() is read while the text is built, so time spent blocked in the write that follows
  // counts as latency.
  int n = std::snprintf(text, sizeof text, "#%c %lld %lld", tag, static_cast<long long>(seq),
                        static_cast<long long>(NowNs()));
  return wire::Frame({"broadcastmsg", std::string_view(text, static_cast<std::size_t>(n))});
}

// Reads "T SEQ NS" after the '#': false when the body holds no broadcast of ours.
bool ParseBroadcast(std::string_view body, char& tag, std::int64_t& seq, std::int64_t& ns) {
  std::size_t hash = body.find('#');
  // The shortest text let through is '#', tag, space and one more character. In "#M 7 55" the tag
  // is at 1 and the first number at 3; its scan stops at 4, so the second starts at 5.
  if (hash == std::string_view::npos || hash + 4 > body.size()) return false;
  tag = body[hash + 1];
  const char* p = body.data() + hash + 3;
  const char* end = body.data() + body.size();
  auto r = std::from_chars(p, end, seq);
  if (r.ec != std::errc() || r.ptr == end) return false;
  return std::from_chars(r.ptr + 1, end, ns).ec == std::errc();
}

}  // namespace

FanoutDriver::FanoutDriver(int receivers, int extra_connections, int threads, bool spin,
                           LoadEvents* extra)
    : receivers_(receivers),
      extra_(extra),
      pool_(threads, receivers + 1 + extra_connections, *this, spin),
      warmed_(static_cast<std::size_t>(receivers) + 1, 0) {}

FanoutDriver::~FanoutDriver() {
  // The members declared after pool_ are destroyed before it, and the callbacks use them, so the
  // threads must be joined here first.
  pool_.Shutdown();
}

int FanoutDriver::TagIndex(char tag) {
  // 'M' and unknown tags share index 0, so the result stays below kTags.
  return tag == 'S' ? 1 : tag == 'A' ? 2 : tag == 'F' ? 3 : 0;
}

bool FanoutDriver::Connect(int port, bool login, std::string& error) {
  return Open({port}, login, error);
}

bool FanoutDriver::ConnectAcross(const std::vector<int>& ports, std::string& error) {
  const auto lobbies = static_cast<int>(ports.size());
  lobby_of_.assign(static_cast<std::size_t>(receivers_) + 1, 0);
  for (int id = 1; id <= receivers_; ++id) {
    // Integer division keeps the shares within one of each other: 10 receivers over 3 lobbies
    // gives ids 1-4, 5-7 and 8-10.
    lobby_of_[static_cast<std::size_t>(id)] = (id - 1) * lobbies / receivers_;
  }
  return Open(ports, true, error);
}

bool FanoutDriver::Open(const std::vector<int>& ports, bool login, std::string& error) {
  auto login_of = [login](int id) {
    if (!login) return std::string();
    return BenchFolder::LoginFrame(id == 0 ? "admin" : ReceiverName(id), "pw");
  };
  if (pool_.OpenMany(0, 1, ports[0], login_of, 1, kOpenTimeoutMs) != 1) {
    error = "the sender could not connect or log in: " + first_drop_;
    return false;
  }
  // lobby_of_ ascends with the id: each lobby's receivers are one range of ids.
  int ready = 0;
  int first = 1;
  for (std::size_t lobby = 0; lobby < ports.size(); ++lobby) {
    // With one lobby the whole range is taken at once. Otherwise count stays 0 for a lobby without
    // receivers: 2 receivers over 3 lobbies leave the last one empty.
    int count = lobby_of_.empty() ? receivers_ : 0;
    while (!lobby_of_.empty() && first + count <= receivers_) {
      const auto next = static_cast<std::size_t>(first) + static_cast<std::size_t>(count);
      if (lobby_of_[next] != static_cast<int>(lobby)) break;
      ++count;
    }
    if (count > 0) {
      ready += pool_.OpenMany(first, count, ports[lobby], login_of, kOpenInFlight, kOpenTimeoutMs);
    }
    first += count;
  }
  if (ready != receivers_) {
    error = std::to_string(receivers_ - ready) + " of " + std::to_string(receivers_) +
            " receivers could not connect or log in; first: " + first_drop_;
    return false;
  }
  // The relay sends nothing on connect, so a receiver is known to be fanned out to only once it
  // has received something.
  const std::int64_t deadline = NowNs() + 30'000'000'000;
  std::int64_t seq = 0;
  // Repeated because a broadcast sent before a receiver has joined the fan-out does not reach it.
  while (warm_count_.load() < receivers_ && NowNs() < deadline) {
    pool_.Write(0, BroadcastFrame('W', seq++));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (warm_count_.load() < receivers_) {
    error = std::to_string(receivers_ - warm_count_.load()) + " receivers got no broadcast";
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last warm-ups drain
  return true;
}

void FanoutDriver::Reset(int capacity, int window, std::int64_t total) {
  received_.reset(new std::atomic<int>[static_cast<std::size_t>(capacity)]);
  for (int i = 0; i < capacity; ++i) received_[i].store(0);
  capacity_ = capacity;
  latency_.assign(static_cast<std::size_t>(pool_.threads()), std::vector<LatencyHistogram>(kTags));
  split_.assign(static_cast<std::size_t>(pool_.threads()), std::vector<LatencyHistogram>(2));
  sent_ = 0;
  total_ = total;
  window_ = window;
  paced_ = total == 0;
  completed_.store(0);
}

FanoutFigures FanoutDriver::Run(int window, int messages, ChildProcess& target) {
  FanoutFigures f;
  f.receivers = receivers_;
  f.window = window;
  f.messages = messages;
  Reset(messages, window, messages);
  SetTag('M');
  const std::int64_t cpu0 = target.CpuNs();
  const std::int64_t t0 = NowNs();
  {
    // This fills the first window; Complete sends the rest from the pool's threads. With a window
    // of 4, sequences 0 to 3 leave here and 4 follows once 0 is complete.
    std::lock_guard<std::mutex> lock(send_mu_);
    SendMoreLocked();
  }
  bool done = WaitComplete(messages, t0 + kRunTimeoutNs);
  const std::int64_t t1 = NowNs();
  const std::int64_t cpu1 = target.CpuNs();
  if (!done) {
    f.error = "only " + std::to_string(completed_.load()) + " of " + std::to_string(messages) +
              " broadcasts reached every receiver; dropped: " + std::to_string(dropped()) + " " +
              first_drop_;
  }
  const double deliveries = static_cast<double>(messages) * receivers_;
  f.seconds = static_cast<double>(t1 - t0) / 1e9;
  f.deliveries_per_s = deliveries / f.seconds;
  f.cpu_ns_per_delivery = static_cast<double>(cpu1 - cpu0) / deliveries;
  f.latency = LatencyOf('M');
  return f;
}

void FanoutDriver::Pace(std::int64_t interval_ns, int capacity, const std::atomic<bool>& stop) {
  Reset(capacity, 1, 0);
  std::int64_t next = NowNs();
  while (!stop.load()) {
    // Added to the schedule and not to the present time, so a late turn is made up by shorter
    // waits after it.
    next += interval_ns;
    while (NowNs() < next) std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::lock_guard<std::mutex> lock(send_mu_);
    if (sent_ < capacity_) SendOne(sent_++, tag_.load());
  }
  std::int64_t sent;
  {
    std::lock_guard<std::mutex> lock(send_mu_);
    sent = sent_;
  }
  // Deliveries still under way get up to 5 s to land in the histograms; a dropped connection ends
  // the wait early.
  WaitComplete(sent, NowNs() + 5'000'000'000);
}

LatencyHistogram FanoutDriver::LatencyOfLobbies(bool remote) const {
  LatencyHistogram merged;
  for (const auto& per_thread : split_) merged.Merge(per_thread[remote ? 1 : 0]);
  return merged;
}

// Takes no lock, so the pool's threads must not be adding samples meanwhile.
LatencyHistogram FanoutDriver::LatencyOf(char tag) const {
  LatencyHistogram merged;
  for (const auto& per_thread : latency_) merged.Merge(per_thread[TagIndex(tag)]);
  return merged;
}

void FanoutDriver::SendMoreLocked() {
  while (sent_ < total_ && sent_ - completed_.load() < window_) SendOne(sent_++, tag_.load());
}

// Callers hold send_mu_, so two threads cannot interleave their bytes on connection 0 when a write
// is taken in parts.
void FanoutDriver::SendOne(std::int64_t seq, char tag) {
  pool_.Write(0, BroadcastFrame(tag, seq));
}

void FanoutDriver::Complete(std::int64_t seq) {
  std::lock_guard<std::mutex> lock(send_mu_);
  // The last receipts of 5 and 6 can fall on different threads, and 6 may take the lock first; the
  // comparison keeps completed_ from going back from 7 to 6. It is a count, hence seq + 1.
  if (seq + 1 > completed_.load()) completed_.store(seq + 1);
  if (!paced_) SendMoreLocked();
}

bool FanoutDriver::WaitComplete(std::int64_t count, std::int64_t deadline_ns) {
  while (completed_.load() < count) {
    // A lost receiver can no longer complete a message, so the wait ends. Reset does not clear
    // dropped_, so a drop in an earlier run counts too.
    if (NowNs() > deadline_ns || dropped() > 0) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void FanoutDriver::OnReady(int id, int thread, std::int64_t login_ns) {
  if (id > receivers_ && extra_) extra_->OnReady(id, thread, login_ns);
}

void FanoutDriver::OnFailed(int id, std::string_view why) {
  if (id > receivers_) {
    if (extra_) extra_->OnFailed(id, why);
    return;
  }
  std::lock_guard<std::mutex> lock(drop_mu_);
  if (first_drop_.empty())
    first_drop_ = (id == 0 ? "admin: " : ReceiverName(id) + ": ") + std::string(why);
  ++dropped_;
}

void FanoutDriver::OnFrame(int id, int thread, std::string_view body) {
  if (id == 0 || id > receivers_) return;  // the sender's own copy; the storm's connections
  char tag;
  std::int64_t seq, sent_ns;
  if (!ParseBroadcast(body, tag, seq, sent_ns)) return;
  if (tag == 'W') {
    if (!warmed_[static_cast<std::size_t>(id)]) {
      warmed_[static_cast<std::size_t>(id)] = 1;
      ++warm_count_;
    }
    return;
  }
  const std::int64_t latency = NowNs() - sent_ns;
  latency_[static_cast<std::size_t>(thread)][TagIndex(tag)].Add(latency);
  if (!lobby_of_.empty()) {
    split_[static_cast<std::size_t>(thread)][lobby_of_[static_cast<std::size_t>(id)] != 0 ? 1 : 0]
        .Add(latency);
  }
  // fetch_add returns the old count, so one thread alone sees the total reach receivers_: with 3
  // receivers the calls return 0, 1 and 2, and the third completes the message.
  if (seq < capacity_ && received_[seq].fetch_add(1) + 1 == receivers_) Complete(seq);
}

}  // namespace parlowen::bench
