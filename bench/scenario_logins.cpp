// logins: a storm of hashed-password logins and of logouts (account saves) while an
// administrator's chat goes on.
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bench_database.h"
#include "fanout_driver.h"
#include "scenarios.h"
#include "store/password_hash.h"
#include "targets.h"

namespace parlowen::bench {
namespace {

constexpr int kChatCapacity = 200000;
constexpr std::int64_t kFirstSecondNs = 1'000'000'000;  // the logouts' saves run in it
constexpr std::int64_t kSavePollNs = 5'000'000;
// How long the saves may go on after the last login before the storm's loop gives up on them.
constexpr std::int64_t kSaveGraceNs = 10'000'000'000;
// With one-iteration passwords the logins cost little and the store's work shows: the storm is
// this many times L.
constexpr int kCheapStormFactor = 5;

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

// One storm: the server's hash workers, the storm's accounts (prefix1..prefixL, all with the
// stored password `password`), the store (the data folder's files, or PostgreSQL) and the server
// to start instead of o.server_path (the --baseline).
struct StormSetup {
  int hash_threads = 0;
  int logins = 0;
  std::string prefix = "h";
  const std::string* password = nullptr;
  BenchDatabase* database = nullptr;
  std::string server_path;
};

struct LoginFigures {
  double seconds = 0;
  int saved = 0;  // account files of the players who logged out, written since the storm began
  double saves_seconds = 0;  // from the storm's start to the last of those files written
  // From the storm's start until all L were found saved (files or rows, polled); 0: not all were.
  double polled_saves_seconds = 0;
  LatencyHistogram login;
  LatencyHistogram chat_before;
  LatencyHistogram chat_during;  // the whole storm, its first second included
  LatencyHistogram chat_first;   // the storm's first second: the logouts' saves
  LatencyHistogram chat_after;
  std::string error;
};

// Pool ids: 0 the administrator, 1..R the chat's receivers, R+1..R+L the storm's logins,
// R+L+1..R+2L the players in play who log out when the storm begins.
LoginFigures MeasureLogins(const BenchOptions& o, const StormSetup& setup) {
  LoginFigures f;
  const std::int64_t begin = NowNs();
  auto mark = [begin](const char* what) {
    std::fprintf(stderr, "  %s at %.2f s\n", what, static_cast<double>(NowNs() - begin) / 1e9);
  };
  const int r = o.chat_receivers;
  const int l = setup.logins;
  BenchFolder folder(o.keep);
  folder.WriteAccount("admin", CheapHashedPassword(), 1);
  folder.WriteAccounts("r", r, CheapHashedPassword());
  folder.WriteAccounts(setup.prefix, l, *setup.password);
  folder.WriteAccounts("p", l, CheapHashedPassword());
  BenchOptions started = o;
  if (!setup.server_path.empty()) started.server_path = setup.server_path;
  std::vector<std::string> extra;
  std::unique_ptr<SaveCounter> rows;
  if (setup.database != nullptr) {
    const std::string uri = setup.database->Database();
    if (uri.empty()) {
      f.error = setup.database->error();
      return f;
    }
    if (!ImportAccounts(started, folder, uri, f.error)) return f;
    extra = {"--database", uri, "--lobby", "L0"};
    rows = std::make_unique<SaveCounter>(uri, "p", l);
  }
  // Tight: the storm's logins find a slot only once the players who leave have freed theirs.
  Target target = StartServer(started, folder, o.tight_slots ? r + l + 16 : r + 2 * l + 16,
                              setup.hash_threads, 32767, extra);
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
  std::thread chat([&] { driver.Pace(std::int64_t{o.chat_ms} * 1'000'000, kChatCapacity, stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms));

  driver.SetTag('F');
  // File times come from a coarse clock that may lag the storm's start by a tick; the players'
  // files were written long before the chat began.
  if (rows && !rows->Start(f.error)) return f;
  const std::int64_t wall0 = WallNs() - kCoarseClockNs;
  const std::int64_t t0 = NowNs();
  // A crowd: every storm login comes from its own loopback address, as players do (the server
  // admits one hash at a time per address), while the players in play leave: with tight slots
  // they all leave first and the crowd logs in right after, into their slots; otherwise each
  // login comes at the moment one of them leaves.
  auto saved = [&] { return rows ? rows->Saved() : WrittenSince(folder, "p", l, wall0); };
  const std::int64_t failed0 = driver.pool().failed();
  if (o.tight_slots) {
    for (int i = 1; i <= l; ++i) driver.pool().Close(r + l + i);
  }
  for (int i = 1; i <= l; ++i) {
    const std::string source =
        "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    driver.pool().Open(r + i, target.port,
                       BenchFolder::LoginFrame(AccountName(setup.prefix, i), "pw"), source);
    if (!o.tight_slots) driver.pool().Close(r + l + i);
  }
  const std::int64_t deadline = t0 + (30 + 2 * std::int64_t{l}) * 1'000'000'000;
  std::int64_t saves_done = 0;
  std::int64_t next_poll = t0;
  std::int64_t saves_deadline = deadline;
  bool logins_done = false;
  while (NowNs() < deadline && NowNs() < saves_deadline) {
    const std::int64_t now = NowNs();
    if (now - t0 > kFirstSecondNs) driver.SetTag('S');
    if (!logins_done && storm.ready() + (driver.pool().failed() - failed0) >= l) {
      logins_done = true;
      saves_deadline = now + kSaveGraceNs;
      mark("logins over");
    }
    if (saves_done == 0 && now >= next_poll) {
      if (saved() >= l) saves_done = NowNs();
      next_poll = NowNs() + kSavePollNs;
    }
    if (logins_done && saves_done != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  mark("storm over");
  driver.SetTag('A');
  std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms));
  stop = true;
  chat.join();
  if (saves_done != 0) f.polled_saves_seconds = static_cast<double>(saves_done - t0) / 1e9;
  // The saves of those who left, however long they take (up to 60 s more).
  std::int64_t last_saved = 0;
  for (const std::int64_t end = NowNs() + 60'000'000'000;
       (f.saved = rows ? rows->Saved() : WrittenSince(folder, "p", l, wall0, &last_saved)) < l &&
       NowNs() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!rows) f.saves_seconds = static_cast<double>(last_saved - wall0 - kCoarseClockNs) / 1e9;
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

// The storm's password "pw" hashed at the default iterations, made once and reused.
std::string FullHash() {
  std::fprintf(stderr, "logins: hashing one password at %d iterations...\n",
               kDefaultPbkdf2Iterations);
  return HashPassword("pw", kDefaultPbkdf2Iterations);
}

double Rate(int count, double seconds) {
  return seconds > 0 ? count / seconds : 0;
}

void PrintStoreRow(const char* store, const char* password, int logins, const LoginFigures& f,
                   const LoginFigures* file) {
  if (!f.error.empty()) {
    std::printf("| %s | %s | %d | error: %s | | | | | | |\n", store, password, logins,
                f.error.c_str());
    return;
  }
  const double login_rate = Rate(logins, f.seconds);
  const double save_rate = Rate(logins, f.polled_saves_seconds);
  std::string login_ratio;
  std::string save_ratio;
  if (file != nullptr && file->error.empty()) {
    char text[64];
    const double file_logins = Rate(logins, file->seconds);
    const double file_saves = Rate(logins, file->polled_saves_seconds);
    if (file_logins > 0) {
      std::snprintf(text, sizeof text, "**%.2fx**", login_rate / file_logins);
      login_ratio = text;
    }
    if (file_saves > 0 && save_rate > 0) {
      std::snprintf(text, sizeof text, "%.2fx", save_rate / file_saves);
      save_ratio = text;
    }
  }
  const std::string saves =
      save_rate > 0 ? std::to_string(std::llround(save_rate)) : "not all saved";
  std::printf("| %s | %s | %d | %.1f | %s / %s | %d | %s | %s / %s | %s | %s |\n", store, password,
              logins, login_rate, FormatNs(static_cast<double>(f.login.Percentile(0.5))).c_str(),
              FormatNs(static_cast<double>(f.login.Max())).c_str(), f.saved, saves.c_str(),
              FormatNs(static_cast<double>(f.chat_during.Percentile(0.99))).c_str(),
              FormatNs(static_cast<double>(f.chat_during.Max())).c_str(), login_ratio.c_str(),
              save_ratio.c_str());
}

int RunLoginsStores(const BenchOptions& o, const std::string& hashed) {
  std::printf(
      "\n### logins by store (target: logins/s with PostgreSQL at least 0.9x the file "
      "store's)\n\n");
  std::printf(
      "The same storm, default hash workers, with the accounts in the data folder's files and "
      "in PostgreSQL (%s), side by side: L logins at once and L players in play leaving at once. "
      "logins/s = L / (last MAXINFO - storm start); saves/s = L / (the moment every leaver's "
      "account was found written, polled every %lld ms - storm start). With passwords hashed at "
      "%d iterations the hash workers set the pace; with one iteration (L = %dx) the store's "
      "work shows.\n\n",
      o.database.empty() ? "a throwaway server started by the bench" : "the --database given",
      static_cast<long long>(kSavePollNs / 1000000), kDefaultPbkdf2Iterations, kCheapStormFactor);
  std::printf(
      "| store | stored password | L | logins/s | login p50 / max | saved | saves/s | chat p99 / "
      "max during | logins/s vs file | saves/s vs file "
      "|\n|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  std::fprintf(stderr, "logins by store: starting PostgreSQL...\n");
  BenchDatabase database(o);
  int status = database.ok() ? 0 : 1;
  struct Cost {
    const char* label;
    const std::string* password;
    const char* prefix;
    int logins;
  };
  const std::string full_label = std::to_string(kDefaultPbkdf2Iterations) + " iterations";
  const Cost costs[] = {{full_label.c_str(), &hashed, "h", o.logins},
                        {"1 iteration", &CheapHashedPassword(), "c", kCheapStormFactor * o.logins}};
  for (int round = 0; round < o.rounds; ++round) {
    for (const Cost& cost : costs) {
      StormSetup setup;
      setup.logins = cost.logins;
      setup.prefix = cost.prefix;
      setup.password = cost.password;
      std::fprintf(stderr, "logins by store: files, %s...\n", cost.label);
      const LoginFigures file = MeasureLogins(o, setup);
      PrintStoreRow("files", cost.label, cost.logins, file, nullptr);
      std::fflush(stdout);
      LoginFigures pg;
      if (database.ok()) {
        std::fprintf(stderr, "logins by store: PostgreSQL, %s...\n", cost.label);
        setup.database = &database;
        pg = MeasureLogins(o, setup);
      } else {
        pg.error = database.error();
      }
      PrintStoreRow("PostgreSQL", cost.label, cost.logins, pg, &file);
      std::fflush(stdout);
      if (!file.error.empty() || !pg.error.empty()) status = 1;
    }
  }
  return status;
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
      static_cast<long long>(o.chat_ms), o.chat_receivers, o.quick ? 500 : 1000);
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
      StormSetup setup;
      setup.hash_threads = workers;
      setup.logins = o.logins;
      setup.password = &hashed;
      setup.server_path = o.baseline_path;
      LoginFigures f = MeasureLogins(o, setup);
      PrintLoginRow("baseline " + name, o.logins, f);
      if (!f.error.empty()) status = 1;
      std::fflush(stdout);
    }
    std::fprintf(stderr, "logins: %s...\n", name.c_str());
    StormSetup setup;
    setup.hash_threads = workers;
    setup.logins = o.logins;
    setup.password = &hashed;
    LoginFigures f = MeasureLogins(o, setup);
    PrintLoginRow(name, o.logins, f);
    if (!f.error.empty()) status = 1;
    std::fflush(stdout);
  };
  row("parlowen-server (default)", 0);
  if (!o.no_scaling) {
    for (int workers : o.hash_workers) row("--hash-threads " + std::to_string(workers), workers);
  }
  if (o.no_stores) return status;
  return status |
         RunLoginsStores(o, o.cheap_hash ? HashPassword("pw", kDefaultPbkdf2Iterations) : hashed);
}

int RunLoginsStores(const BenchOptions& o) {
  return RunLoginsStores(o, FullHash());
}

}  // namespace parlowen::bench
