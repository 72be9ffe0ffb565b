// status and startup: the one-shot status query, and the time and memory of a big start-up.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "latency.h"
#include "scenarios.h"
#include "targets.h"

namespace parlowen::bench {

// Measures one-shot status queries and start-up cost, and dispatches scenarios by name. RunStatus
// lets each thread query until a common end time and keep its own histogram, then merges these
// under a mutex as the threads finish. RunStartup starts a fresh process for each run and reads
// its time and memory before stopping it. RunScenario looks the requested name up in a table and
// combines the exit statuses, with the soak handled apart.
int RunStatus(const BenchOptions& o) {
  BenchFolder folder(o.keep);
  Target target = StartServer(o, folder, 500);
  if (!target.ok()) {
    std::printf("\n### status\n\nerror: %s\n", target.error.c_str());
    return 1;
  }
  std::fprintf(stderr, "status: %d threads for %.1f s...\n", o.status_threads, o.status_seconds);
  std::mutex mu;
  LatencyHistogram all;
  std::int64_t queries = 0, bad = 0;
  std::string first_bad;
  const std::int64_t t0 = NowNs();
  const std::int64_t end = t0 + static_cast<std::int64_t>(o.status_seconds * 1e9);
  std::vector<std::thread> threads;
  for (int t = 0; t < o.status_threads; ++t) {
    threads.emplace_back([&] {
      // Results stay local to the thread while it queries, so no lock is taken between queries and
      // threads do not slow each other down.
      LatencyHistogram mine;
      std::int64_t count = 0, wrong = 0;
      std::string why;
      while (NowNs() < end) {
        const std::int64_t q0 = NowNs();
        std::string reply;
        const bool answered = QueryStatus(target.port, reply);
        const std::int64_t q1 = NowNs();
        // A space, then the count of playing slots (0 here).
        if (!answered || reply[1] != '0') {
          // A bad reply adds neither a latency nor a query to the count, so the rate and
          // percentiles describe good replies only. The thread keeps just its first bad reply as
          // the example.
          ++wrong;
          if (why.empty()) why = "reply \"" + reply + "\"";
          continue;
        }
        mine.Add(q1 - q0);
        ++count;
      }
      std::lock_guard<std::mutex> lock(mu);
      all.Merge(mine);
      queries += count;
      bad += wrong;
      // Keeps the example of the first thread to get here with one, which need not be the earliest
      // bad reply in time.
      if (first_bad.empty()) first_bad = why;
    });
  }
  for (auto& t : threads) t.join();
  // Measured after the joins because a query begun before `end` may finish later, and it is still
  // counted.
  const double seconds = static_cast<double>(NowNs() - t0) / 1e9;
  target.process->Stop();
  std::printf("\n### status (reported)\n\n");
  std::printf("%d client threads, each: connect, send \"top\", read until the server closes.\n\n",
              o.status_threads);
  std::printf(
      "| queries | queries/s | p50 | p99 | max | bad replies |\n|---|---|---|---|---|---|\n");
  std::printf("| %lld | %s/s | %s | %s | %s | %lld%s%s |\n", static_cast<long long>(queries),
              FormatCount(static_cast<double>(queries) / seconds).c_str(),
              FormatNs(static_cast<double>(all.Percentile(0.5))).c_str(),
              FormatNs(static_cast<double>(all.Percentile(0.99))).c_str(),
              FormatNs(static_cast<double>(all.Max())).c_str(), static_cast<long long>(bad),
              bad ? ": " : "", first_bad.c_str());
  std::fflush(stdout);
  // A run without a single good query fails too, even if no bad reply was seen.
  return queries > 0 && bad == 0 ? 0 : 1;
}

// Each case is repeated startup_runs times. A failed start ends its case with an error row and
// makes the result 1, but the remaining cases still run.
int RunStartup(const BenchOptions& o) {
  std::printf(
      "\n### startup (target: MAX_PLAYERS = 32767 listening in under 50 ms, under 32 "
      "MiB)\n\n");
  std::printf(
      "Time from spawning the process to the first accepted connection (exec included), "
      "median of %d starts; RSS read right then, and the peak.\n\n",
      o.startup_runs);
  std::printf(
      "| program | MAX_PLAYERS | to listening p50 | max | RSS p50 | peak RSS max |\n"
      "|---|---|---|---|---|---|\n");
  int status = 0;
  struct Case {
    const char* name;
    bool relay;
    int max_players;
  };
  for (const Case& c :
       {Case{"relay", true, 0}, Case{"server", false, 500}, Case{"server", false, 32767}}) {
    std::vector<double> ms, rss, peak;
    std::string error;
    for (int run = 0; run < o.startup_runs && error.empty(); ++run) {
      // Each run gets its own folder, so no start finds files left by the one before.
      BenchFolder folder(o.keep);
      Target t = c.relay ? StartRelay(o, folder) : StartServer(o, folder, c.max_players);
      if (!t.ok()) {
        error = t.error;
        break;
      }
      ms.push_back(static_cast<double>(t.listen_ns) / 1e6);
      // Memory is read as soon as the server listens and before Stop, while the process exists.
      // KiB become MiB: 32768 KiB is 32.0, the target's limit.
      rss.push_back(static_cast<double>(t.process->RssKiB()) / 1024);
      peak.push_back(static_cast<double>(t.process->PeakRssKiB()) / 1024);
      t.process->Stop();
    }
    if (!error.empty()) {
      std::printf("| %s | %d | error: %s | | | |\n", c.name, c.max_players, error.c_str());
      status = 1;
      continue;
    }
    // The string made by to_string lives until the end of this full statement, so its c_str()
    // stays valid throughout the printf.
    std::printf("| %s | %s | **%.1f ms** | %.1f ms | **%.1f MiB** | %.1f MiB |\n", c.name,
                c.relay ? "-" : std::to_string(c.max_players).c_str(), Percentile(ms, 0.5),
                Percentile(ms, 1.0), Percentile(rss, 0.5), Percentile(peak, 1.0));
    std::fflush(stdout);
  }
  return status;
}

int RunScenario(const BenchOptions& o) {
  if (o.scenario == "soak") return RunSoak(o);
  using Runner = int (*)(const BenchOptions&);
  struct Entry {
    const char* name;
    Runner run;
    bool in_all = true;  // false: part of another scenario, which "all" runs
  };
  static constexpr Entry kScenarios[] = {
      {"fanout", RunFanout},
      {"slots", RunSlots},
      {"idle", RunIdle},
      {"logins", RunLogins},
      {"logins-stores", RunLoginsStores, false},
      {"logins-attack", RunLoginsAttack},
      {"login-cost", RunLoginCost},
      {"accounts", RunAccounts},
      {"status", RunStatus},
      {"startup", RunStartup},
  };
  int status = 0;
  bool found = false;
  for (const Entry& e : kScenarios) {
    if ((o.scenario == "all" && e.in_all) || o.scenario == e.name) {
      found = true;
      status |= e.run(o);
    }
  }
  if (!found) {
    std::fprintf(stderr, "unknown scenario \"%s\"\n", o.scenario.c_str());
    return 2;
  }
  return status;
}

}  // namespace parlowen::bench
