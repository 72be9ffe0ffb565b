// logins: a storm of hashed-password logins while an administrator's chat goes on.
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

// The storm's connections: login latencies per pool thread and the time of the last one.
class StormEvents : public LoadEvents {
 public:
  explicit StormEvents(int threads) : latency_(static_cast<std::size_t>(threads)) {}
  void OnReady(int, int thread, std::int64_t login_ns) override {
    latency_[static_cast<std::size_t>(thread)].Add(login_ns);
    std::int64_t now = NowNs();
    std::int64_t last = last_ready_ns_.load();
    while (now > last && !last_ready_ns_.compare_exchange_weak(last, now)) {
    }
    ++ready_;
  }
  void OnFailed(int id, std::string_view why) override {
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
  std::vector<LatencyHistogram> latency_;
  std::atomic<int> ready_{0};
  std::atomic<std::int64_t> last_ready_ns_{0};
  std::mutex mu_;
  std::string first_failure_;
};

struct LoginFigures {
  double seconds = 0;
  LatencyHistogram login;
  LatencyHistogram chat_before;
  LatencyHistogram chat_during;
  std::string error;
};

LoginFigures MeasureLogins(const BenchOptions& o, int hash_threads, const std::string& hashed) {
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
  Target target = StartServer(o, folder, r + l + 16, hash_threads);
  if (!target.ok()) {
    f.error = target.error;
    return f;
  }
  StormEvents storm(o.threads);
  FanoutDriver driver(r, l, o.threads, o.spin, &storm);
  if (!driver.Connect(target.port, true, f.error)) return f;
  mark("connected");
  std::atomic<bool> stop{false};
  driver.SetTag('M');
  std::thread chat([&] { driver.Pace(kChatIntervalNs, kChatCapacity, stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(o.quick ? 500 : 1000));

  driver.SetTag('S');
  const std::int64_t t0 = NowNs();
  // A crowd: every storm login comes from its own loopback address, as players do (the server
  // admits one hash at a time per address).
  for (int i = 1; i <= l; ++i) {
    const std::string source =
        "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    driver.pool().Open(r + i, target.port, BenchFolder::LoginFrame(AccountName("h", i), "pw"),
                       source);
  }
  const std::int64_t deadline = t0 + (30 + 2 * std::int64_t{l}) * 1'000'000'000;
  const std::int64_t failed0 = driver.pool().failed();
  while (storm.ready() + (driver.pool().failed() - failed0) < l && NowNs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  mark("storm over");
  driver.SetTag('A');
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  chat.join();
  target.process->Stop();
  mark("stopped");

  if (storm.ready() < l) {
    f.error = std::to_string(l - storm.ready()) + " of " + std::to_string(l) +
              " logins did not succeed; first: " + storm.first_failure();
  }
  f.seconds = static_cast<double>(storm.last_ready_ns() - t0) / 1e9;
  f.login = storm.Latency();
  f.chat_before = driver.LatencyOf('M');
  f.chat_during = driver.LatencyOf('S');
  return f;
}

void PrintLoginRow(const std::string& name, int logins, const LoginFigures& f) {
  if (!f.error.empty()) {
    std::printf("| %s | error: %s | | | | | |\n", name.c_str(), f.error.c_str());
    return;
  }
  auto pct = [](const LatencyHistogram& h, double p) {
    return FormatNs(static_cast<double>(h.Percentile(p)));
  };
  std::printf("| %s | %d | %.2f | %s / %s | %s / %s | %s / **%s** / %s (%llu) |\n", name.c_str(),
              logins, logins / f.seconds, pct(f.login, 0.5).c_str(), pct(f.login, 1.0).c_str(),
              pct(f.chat_before, 0.5).c_str(), pct(f.chat_before, 0.99).c_str(),
              pct(f.chat_during, 0.5).c_str(), pct(f.chat_during, 0.99).c_str(),
              FormatNs(static_cast<double>(f.chat_during.Max())).c_str(),
              static_cast<unsigned long long>(f.chat_during.count()));
}

}  // namespace

int RunLogins(const BenchOptions& o) {
  std::fprintf(stderr, "logins: hashing one password at %d iterations...\n",
               kDefaultPbkdf2Iterations);
  const std::int64_t h0 = NowNs();
  const std::string hashed = HashPassword("pw", kDefaultPbkdf2Iterations);
  const double hash_ms = static_cast<double>(NowNs() - h0) / 1e6;

  std::printf(
      "\n### logins (target: chat p99 at most 5 ms during the storm; logins/s grows "
      "with the hash workers)\n\n");
  std::printf(
      "L = %d logins at once, PBKDF2-SHA256 %d iterations (one hash takes %.0f ms here); "
      "chat: one broadcast every %lld ms to %d receivers.\n\n",
      o.logins, kDefaultPbkdf2Iterations, hash_ms,
      static_cast<long long>(kChatIntervalNs / 1000000), o.chat_receivers);
  std::printf(
      "| server (hash workers) | L | logins/s | login p50 / max | chat p50 / p99 before | "
      "chat p50 / p99 / max during (deliveries) |\n|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  int status = 0;
  std::fprintf(stderr, "logins: parlowen-server...\n");
  LoginFigures real = MeasureLogins(o, 0, hashed);
  PrintLoginRow("parlowen-server (default)", o.logins, real);
  if (!real.error.empty()) status = 1;
  std::fflush(stdout);
  for (int workers : o.hash_workers) {
    std::fprintf(stderr, "logins: parlowen-server --hash-threads %d...\n", workers);
    LoginFigures f = MeasureLogins(o, workers, hashed);
    PrintLoginRow("--hash-threads " + std::to_string(workers), o.logins, f);
    if (!f.error.empty()) status = 1;
    std::fflush(stdout);
  }
  return status;
}

}  // namespace parlowen::bench
