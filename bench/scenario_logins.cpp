// logins: a storm of hashed-password logins and of logouts (account saves) while an
// administrator's chat goes on.
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "fanout_driver.h"
#include "scenarios.h"
#include "store/password_hash.h"
#include "targets.h"

namespace parlowen::bench {
namespace {

constexpr std::int64_t kChatIntervalNs = 5'000'000;  // 200 broadcasts a second
constexpr int kChatCapacity = 200000;
constexpr std::int64_t kFirstSecondNs = 1'000'000'000;  // the logouts' saves run in it

// The storm's logins: ids first..first+count-1 of the pool. Their login latencies per pool thread
// and the time of the last one; events of other ids (the players who log out) are ignored.
class StormEvents : public LoadEvents {
 public:
  StormEvents(int threads, int first, int count)
      : first_(first), count_(count), latency_(static_cast<std::size_t>(threads)) {}
  void OnReady(int id, int thread, std::int64_t login_ns) override {
    if (!Mine(id)) return;
    latency_[static_cast<std::size_t>(thread)].Add(login_ns);
    std::int64_t now = NowNs();
    std::int64_t last = last_ready_ns_.load();
    while (now > last && !last_ready_ns_.compare_exchange_weak(last, now)) {
    }
    ++ready_;
  }
  void OnFailed(int id, std::string_view why) override {
    if (!Mine(id)) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (first_failure_.empty())
      first_failure_ = AccountName("storm connection ", id) + ": " + std::string(why);
  }
  LatencyHistogram Latency() const {
    LatencyHistogram merged;
    for (const auto& h : latency_) merged.Merge(h);
    return merged;
  }
  int ready() const { return ready_.load(); }
  std::int64_t last_ready_ns() const { return last_ready_ns_.load(); }
  std::string first_failure() {
    std::lock_guard<std::mutex> lock(mu_);
    return first_failure_;
  }

 private:
  bool Mine(int id) const { return id >= first_ && id < first_ + count_; }

  const int first_;
  const int count_;
  std::vector<LatencyHistogram> latency_;
  std::atomic<int> ready_{0};
  std::atomic<std::int64_t> last_ready_ns_{0};
  std::mutex mu_;
  std::string first_failure_;
};

struct LoginFigures {
  double seconds = 0;
  int saved = 0;  // account files of the players who logged out, written since the storm began
  double saves_seconds = 0;  // from the storm's start to the last of those files written
  LatencyHistogram login;
  LatencyHistogram chat_before;
  LatencyHistogram chat_during;  // the whole storm, its first second included
  LatencyHistogram chat_first;   // the storm's first second: the logouts' saves
  LatencyHistogram chat_after;
  std::string error;
};

// Pool ids: 0 the administrator, 1..R the chat's receivers, R+1..R+L the storm's logins,
// R+L+1..R+2L the players in play who log out when the storm begins.
// `server_path`: the server to start instead of o.server_path (the --baseline).
LoginFigures MeasureLogins(const BenchOptions& o, int hash_threads, const std::string& hashed,
                           const std::string& server_path = {}) {
  LoginFigures f;
  const std::int64_t begin = NowNs();
  auto mark = [begin](const char* what) {
    std::fprintf(stderr, "  %s at %.2f s\n", what, static_cast<double>(NowNs() - begin) / 1e9);
  };
  const int r = o.chat_receivers;
  const int l = o.logins;
  BenchFolder folder(o.keep);
  folder.WriteAccount("admin", CheapHashedPassword(), 1);
  folder.WriteAccounts("r", r, CheapHashedPassword());
  folder.WriteAccounts("h", l, hashed);
  folder.WriteAccounts("p", l, CheapHashedPassword());
  BenchOptions started = o;
  if (!server_path.empty()) started.server_path = server_path;
  // Tight: the storm's logins find a slot only once the players who leave have freed theirs.
  Target target =
      StartServer(started, folder, o.tight_slots ? r + l + 16 : r + 2 * l + 16, hash_threads);
  if (!target.ok()) {
    f.error = target.error;
    return f;
  }
  StormEvents storm(o.threads, r + 1, l);
  FanoutDriver driver(r, 2 * l, o.threads, o.spin, &storm);
  if (!driver.Connect(target.port, true, f.error)) return f;
  auto leaver = [](int id) { return BenchFolder::LoginFrame(AccountName("p", id), "pw"); };
  const int in_play = driver.pool().OpenMany(
      r + l + 1, l, target.port, [&](int id) { return leaver(id - r - l); }, 256, 180000);
  if (in_play != l) {
    f.error = std::to_string(l - in_play) + " of the players who log out could not log in";
    return f;
  }
  mark("connected");
  const int phase_ms = o.quick ? 500 : 1000;
  std::atomic<bool> stop{false};
  driver.SetTag('M');
  std::thread chat([&] { driver.Pace(kChatIntervalNs, kChatCapacity, stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms));

  driver.SetTag('F');
  // File times come from a coarse clock that may lag the storm's start by a tick; the players'
  // files were written long before the chat began.
  const std::int64_t wall0 = WallNs() - kCoarseClockNs;
  const std::int64_t t0 = NowNs();
  // A crowd: every storm login comes from its own loopback address, as players do (the server
  // admits one hash at a time per address). Meanwhile the players in play leave.
  for (int i = 1; i <= l; ++i) {
    const std::string source =
        "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    driver.pool().Open(r + i, target.port, BenchFolder::LoginFrame(AccountName("h", i), "pw"),
                       source);
    driver.pool().Close(r + l + i);
  }
  const std::int64_t deadline = t0 + (30 + 2 * std::int64_t{l}) * 1'000'000'000;
  const std::int64_t failed0 = driver.pool().failed();
  while (storm.ready() + (driver.pool().failed() - failed0) < l && NowNs() < deadline) {
    if (NowNs() - t0 > kFirstSecondNs) driver.SetTag('S');
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  mark("storm over");
  driver.SetTag('A');
  std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms));
  stop = true;
  chat.join();
  // The saves of those who left, however long they take (up to 60 s more).
  std::int64_t last_saved = 0;
  for (const std::int64_t end = NowNs() + 60'000'000'000;
       (f.saved = WrittenSince(folder, "p", l, wall0, &last_saved)) < l && NowNs() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  f.saves_seconds = static_cast<double>(last_saved - wall0 - kCoarseClockNs) / 1e9;
  target.process->Stop();
  mark("stopped");

  if (storm.ready() < l) {
    f.error = std::to_string(l - storm.ready()) + " of " + std::to_string(l) +
              " logins did not succeed; first: " + storm.first_failure();
  }
  f.seconds = static_cast<double>(storm.last_ready_ns() - t0) / 1e9;
  f.login = storm.Latency();
  f.chat_before = driver.LatencyOf('M');
  f.chat_first = driver.LatencyOf('F');
  f.chat_during = driver.LatencyOf('S');
  f.chat_during.Merge(f.chat_first);
  f.chat_after = driver.LatencyOf('A');
  return f;
}

void PrintLoginRow(const std::string& name, int logins, const LoginFigures& f) {
  if (!f.error.empty()) {
    std::printf("| %s | error: %s | | | | | | | |\n", name.c_str(), f.error.c_str());
    return;
  }
  auto pct = [](const LatencyHistogram& h, double p) {
    return FormatNs(static_cast<double>(h.Percentile(p)));
  };
  std::printf(
      "| %s | %d | %.2f | %s / %s | %d in %.2f s | %s / **%s** | %s / **%s** / %s (%llu) | **%s** "
      "/ %s | "
      "%s / **%s** |\n",
      name.c_str(), logins, logins / f.seconds, pct(f.login, 0.5).c_str(),
      pct(f.login, 1.0).c_str(), f.saved, f.saves_seconds, pct(f.chat_before, 0.5).c_str(),
      pct(f.chat_before, 0.99).c_str(), pct(f.chat_during, 0.5).c_str(),
      pct(f.chat_during, 0.99).c_str(), FormatNs(static_cast<double>(f.chat_during.Max())).c_str(),
      static_cast<unsigned long long>(f.chat_during.count()), pct(f.chat_first, 0.99).c_str(),
      FormatNs(static_cast<double>(f.chat_first.Max())).c_str(), pct(f.chat_after, 0.5).c_str(),
      pct(f.chat_after, 0.99).c_str());
}

}  // namespace

int RunLogins(const BenchOptions& o) {
  std::fprintf(stderr, "logins: hashing one password at %d iterations...\n",
               kDefaultPbkdf2Iterations);
  const std::int64_t h0 = NowNs();
  const std::string hashed =
      o.cheap_hash ? CheapHashedPassword() : HashPassword("pw", kDefaultPbkdf2Iterations);
  const double hash_ms = static_cast<double>(NowNs() - h0) / 1e6;

  std::printf(
      "\n### logins (target: chat p99 at most 5 ms before, during and after the storm; "
      "logins/s grows with the hash workers)\n\n");
  std::printf(
      "The storm: L = %d logins at once, PBKDF2-SHA256 %d iterations (one hash takes %.0f ms "
      "here), and L players in play logging out at the same moment (the server saves each "
      "account: \"saved\" counts their files written since; the storm's first second is also shown "
      "apart). Chat: one broadcast every %lld ms "
      "to %d receivers; \"after\": %d ms once the last login is in.\n\n",
      o.logins, o.cheap_hash ? 1 : kDefaultPbkdf2Iterations, hash_ms,
      static_cast<long long>(kChatIntervalNs / 1000000), o.chat_receivers, o.quick ? 500 : 1000);
  std::printf(
      "| server (hash workers) | L | logins/s | login p50 / max | saved, in | chat p50 / p99 "
      "before | "
      "chat p50 / p99 / max during (deliveries) | chat p99 / max, the storm's first second | "
      "chat p50 / p99 after |\n|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  int status = 0;
  if (o.tight_slots) {
    std::printf(
        "MAX_PLAYERS leaves the storm's logins only the slots of the players who leave "
        "(and 15 more).\n\n");
  }
  auto row = [&](const std::string& name, int workers) {
    if (!o.baseline_path.empty()) {
      std::fprintf(stderr, "logins: baseline %s...\n", name.c_str());
      LoginFigures f = MeasureLogins(o, workers, hashed, o.baseline_path);
      PrintLoginRow("baseline " + name, o.logins, f);
      if (!f.error.empty()) status = 1;
      std::fflush(stdout);
    }
    std::fprintf(stderr, "logins: %s...\n", name.c_str());
    LoginFigures f = MeasureLogins(o, workers, hashed);
    PrintLoginRow(name, o.logins, f);
    if (!f.error.empty()) status = 1;
    std::fflush(stdout);
  };
  row("parlowen-server (default)", 0);
  if (!o.no_scaling) {
    for (int workers : o.hash_workers) row("--hash-threads " + std::to_string(workers), workers);
  }
  return status;
}

}  // namespace parlowen::bench
