// fanout and idle: the server beside the relay, started fresh for every receiver count; slots:
// the server's fan-out with small and large slot tables.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "fanout_driver.h"
#include "scenarios.h"
#include "targets.h"

namespace parlowen::bench {
namespace {

// An explicit message count wins. Otherwise the count is chosen so that the total number of
// deliveries, not of broadcasts, stays about the same at every R: 1000 receivers get 2000000 /
// 1000 = 2000 messages. The clamp bounds both ends: 50 receivers would give 40000 and get 20000,
// while a quick run with 5000 would give 60 and gets 100.
int MessagesFor(const BenchOptions& o, int receivers) {
  if (o.messages > 0) return o.messages;
  const double deliveries = o.quick ? 300000 : 2000000;
  return std::clamp(static_cast<int>(deliveries / receivers), 100, 20000);
}

// Starts the target, connects R receivers and runs every window on them. The server is killed
// before the connections close, so that it does not go on saving accounts into the next run.
// `max_players` 0: room for the receivers and a few more.
// `server_path`: the server to start instead of o.server_path (the --baseline).
bool MeasureTarget(const BenchOptions& o, bool server, int receivers,
                   std::vector<FanoutFigures>& out, std::string& error, int max_players = 0,
                   const std::string& server_path = {}) {
  // Declared before the target, and so destroyed after it: the folder object outlives the process
  // started on it.
  BenchFolder folder(o.keep);
  Target target;
  if (server) {
    // Only the server needs accounts; the relay has no login and takes any connection as it comes.
    folder.WriteAccount("admin", CheapHashedPassword(), 1);
    folder.WriteAccounts("r", receivers, CheapHashedPassword());
    // A copy, so that the baseline's path replaces the server's for this one start and the
    // caller's options stay as they are.
    BenchOptions started = o;
    if (!server_path.empty()) started.server_path = server_path;
    target = StartServer(started, folder, max_players > 0 ? max_players : receivers + 16);
  } else {
    target = StartRelay(o, folder);
  }
  if (!target.ok()) {
    error = target.error;
    return false;
  }
  // The driver lives until the function returns, so its connections are still there when the
  // target is stopped below.
  FanoutDriver driver(receivers, 0, o.threads, o.spin);
  bool ok = driver.Connect(target.port, server, error);
  // All windows run in order on the same connections, so out[i] belongs to o.windows[i]. The first
  // failing window ends the loop; its figures stay in `out` as the last entry, and the windows
  // after it have none.
  for (std::size_t i = 0; ok && i < o.windows.size(); ++i) {
    out.push_back(driver.Run(o.windows[i], MessagesFor(o, receivers), *target.process));
    if (!out.back().error.empty()) {
      error = out.back().error;
      ok = false;
    }
  }
  target.process->Stop();
  return ok;
}

// `relay` is the row to compare with, which RunSlots fills with the 600-slot run. Null leaves the
// last cell empty. CPU time arrives in nanoseconds: 2200 prints as 2.200 µs, and against a
// reference of 2000 the ratio is 1.10x.
void PrintFanoutRow(const std::string& name, const FanoutFigures& f, const FanoutFigures* relay) {
  std::printf("| %d | %d | %s | %lld | %s/s | %.3f µs | %s | %s |", f.receivers, f.window,
              name.c_str(), static_cast<long long>(f.messages),
              FormatCount(f.deliveries_per_s).c_str(), f.cpu_ns_per_delivery / 1e3,
              FormatNs(static_cast<double>(f.latency.Percentile(0.5))).c_str(),
              FormatNs(static_cast<double>(f.latency.Percentile(0.99))).c_str());
  if (relay) {
    std::printf(" **%.2fx** |\n", f.cpu_ns_per_delivery / relay->cpu_ns_per_delivery);
  } else {
    std::printf(" |\n");
  }
}

}  // namespace

int RunFanout(const BenchOptions& o) {
  if (o.lobbies > 0) return RunFanoutLobbies(o);
  std::printf(
      "\n### fanout (target: server CPU per delivery at most 1.1x the relay's at W = 16, 1.05x "
      "at W = 1)\n\n");
  const bool with_baseline = !o.baseline_path.empty();
  if (with_baseline) {
    std::printf("Every round: the relay, then the baseline (%s), then the server (%s).\n\n",
                o.baseline_path.c_str(), o.server_path.c_str());
  }
  std::printf(
      "| R | W | target | broadcasts | deliveries/s | CPU per delivery | p50 | p99 | "
      "CPU ratio |\n|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  // One failed round sets this to 1 for good, but the remaining rounds and receiver counts still
  // run.
  int status = 0;
  // Per R and W, the ratios of each round, for the medians at the end.
  struct Ratios {
    int receivers, window;
    std::vector<double> server, baseline;
  };
  // A vector searched in order, so the medians come out in the order in which the pairs were first
  // measured.
  std::vector<Ratios> ratios;
  for (int r : o.receivers) {
    for (int round = 0; round < o.rounds; ++round) {
      std::vector<FanoutFigures> relay, server, baseline;
      std::string error;
      std::fprintf(stderr, "fanout: R=%d relay...\n", r);
      // The relay goes first because every ratio of the round is taken against it. When it fails,
      // `ok` keeps the baseline and the server from starting at all.
      bool ok = MeasureTarget(o, false, r, relay, error);
      if (ok && with_baseline) {
        std::fprintf(stderr, "fanout: R=%d baseline...\n", r);
        ok = MeasureTarget(o, true, r, baseline, error, 0, o.baseline_path);
      }
      if (ok) {
        std::fprintf(stderr, "fanout: R=%d server...\n", r);
        ok = MeasureTarget(o, true, r, server, error);
      }
      // The same index means the same window in all three vectors. A target that failed early has
      // fewer entries, hence the size checks; what was measured before a failure is still printed.
      for (std::size_t i = 0; i < relay.size(); ++i) {
        PrintFanoutRow("relay", relay[i], nullptr);
        if (i < baseline.size()) PrintFanoutRow("baseline", baseline[i], &relay[i]);
        if (i < server.size()) PrintFanoutRow("server", server[i], &relay[i]);
        // Later rounds find the entry made by the first one. A receiver count or window given
        // twice in the options shares one entry too, and its ratios go into the same median.
        auto it = std::find_if(ratios.begin(), ratios.end(), [&](const Ratios& x) {
          return x.receivers == r && x.window == relay[i].window;
        });
        // The insertion may move the vector's storage, so the iterator is taken anew from its
        // result.
        if (it == ratios.end())
          it = ratios.insert(ratios.end(), Ratios{r, relay[i].window, {}, {}});
        // Each ratio uses the relay of its own round, so a machine that is slower for a whole
        // round weighs on both sides of the division.
        const double floor = relay[i].cpu_ns_per_delivery;
        if (i < server.size()) it->server.push_back(server[i].cpu_ns_per_delivery / floor);
        if (i < baseline.size()) it->baseline.push_back(baseline[i].cpu_ns_per_delivery / floor);
      }
      if (!ok) {
        std::printf("| %d | | error | %s | | | | | |\n", r, error.c_str());
        status = 1;
      }
      std::fflush(stdout);
    }
  }
  // With a single round the medians would only repeat the table above.
  if (o.rounds > 1) {
    // Takes its own copy, since sorting must not reorder the stored rounds. An even count averages
    // the middle two: 1.02, 1.04, 1.08, 1.10 gives 1.06. A pair with no ratios, as when the server
    // never got to run, gives 0.
    auto median = [](std::vector<double> v) {
      if (v.empty()) return 0.0;
      std::sort(v.begin(), v.end());
      return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::printf("\nMedians of the CPU ratio to the relay over %d rounds:\n\n", o.rounds);
    std::printf(with_baseline ? "| R | W | baseline | server |\n|---|---|---|---|\n"
                              : "| R | W | server |\n|---|---|---|\n");
    for (const Ratios& x : ratios) {
      if (with_baseline) {
        std::printf("| %d | %d | %.2fx | **%.2fx** |\n", x.receivers, x.window, median(x.baseline),
                    median(x.server));
      } else {
        std::printf("| %d | %d | **%.2fx** |\n", x.receivers, x.window, median(x.server));
      }
    }
    std::fflush(stdout);
  }
  return status;
}

// Needs no relay: the run with the 600-slot table is the reference, and only the table size
// differs between the runs.
int RunSlots(const BenchOptions& o) {
  constexpr int kReceivers = 100;
  const int tables[] = {600, 5001, 32767};
  std::printf(
      "\n### slots (target: server CPU per delivery with MAX_PLAYERS = 32767 within 1.1x of "
      "600)\n\n");
  std::printf("fanout at R = %d on parlowen-server, each MAX_PLAYERS started fresh, in turn%s.\n\n",
              kReceivers, o.rounds > 1 ? " (every round in a new order)" : "");
  std::printf(
      "| R | W | MAX_PLAYERS | broadcasts | deliveries/s | CPU per delivery | p50 | p99 | "
      "CPU ratio to 600 |\n|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  int status = 0;
  for (int round = 0; round < o.rounds; ++round) {
    // Indexed by table and not by starting order, so the rows print in the same order whatever the
    // rotation was.
    std::vector<FanoutFigures> runs[3];
    bool ok[3] = {false, false, false};
    for (int k = 0; k < 3; ++k) {
      // Round 0 runs 600, 5001, 32767; round 1 runs 5001, 32767, 600; round 2 runs 32767, 600,
      // 5001. Over three rounds every table has each place once, which evens out effects of the
      // order.
      const int t = (k + round) % 3;  // each round starts with the next table
      std::string error;
      std::fprintf(stderr, "slots: MAX_PLAYERS=%d...\n", tables[t]);
      ok[t] = MeasureTarget(o, true, kReceivers, runs[t], error, tables[t]);
      if (!ok[t]) {
        std::printf("| %d | | %d | error: %s | | | | | |\n", kReceivers, tables[t], error.c_str());
        status = 1;
      }
    }
    for (std::size_t w = 0; w < o.windows.size(); ++w) {
      for (int t = 0; t < 3; ++t) {
        if (!ok[t] || w >= runs[t].size()) continue;
        // The 600 row has nothing to be compared with, and when its run failed the other tables
        // are printed without a ratio.
        const bool base = t == 0 || !ok[0];
        PrintFanoutRow(std::to_string(tables[t]), runs[t][w], base ? nullptr : &runs[0][w]);
      }
    }
    std::fflush(stdout);
  }
  return status;
}

namespace {

// Opens C connections (logged in on the server) and reads the target's RSS before and after.
bool MeasureIdle(const BenchOptions& o, bool server, int connections, double& kib_per_connection,
                 std::int64_t& rss_before, std::int64_t& rss_after, std::string& error) {
  BenchFolder folder(o.keep);
  Target target;
  if (server) {
    folder.WriteAccounts("r", connections, CheapHashedPassword());
    target = StartServer(o, folder, connections + 16);
  } else {
    target = StartRelay(o, folder);
  }
  if (!target.ok()) {
    error = target.error;
    return false;
  }
  // Gives the fresh process time to finish starting, so that start-up memory is not counted as
  // growth per connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  rss_before = target.process->RssKiB();
  // The pool keeps a reference to its listener, so this must be declared before the pool and
  // outlive it. OpenMany's return value is all that is needed here.
  LoadEvents quiet;
  // Ids run from 1 to `connections`, to match the account numbers, so the pool needs one place
  // more for the unused id 0.
  LoadPool pool(o.threads, connections + 1, quiet);
  // An empty frame tells the pool that a connection is ready as soon as it is connected, which is
  // all the relay offers.
  auto login = [server](int id) {
    return server ? BenchFolder::LoginFrame(AccountName("r", id), "pw") : std::string();
  };
  // At most 256 connections are being set up at a time, and the whole opening has three minutes.
  // Those not ready by then count as failed below.
  int ready = pool.OpenMany(1, connections, target.port, login, 256, 180000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last logins settle
  // Must be read while the pool still holds the connections and before the process is stopped.
  rss_after = target.process->RssKiB();
  target.process->Stop();
  if (ready != connections) {
    error = std::to_string(connections - ready) + " connections could not be opened or logged in";
    return false;
  }
  // Growth from 20000 to 27500 KiB over 5000 connections gives 1.5 KiB each.
  kib_per_connection = static_cast<double>(rss_after - rss_before) / connections;
  return true;
}

}  // namespace

int RunIdle(const BenchOptions& o) {
  std::printf(
      "\n### idle (target: server RSS growth at most 1.5 KiB per connection at C = 5000, 2 KiB "
      "at C = 1000)\n\n");
  std::printf(
      "| C | target | RSS before | RSS after | growth per connection |\n"
      "|---|---|---|---|---|\n");
  int status = 0;
  for (int c : o.connections) {
    // The relay runs first, then the server; a failure of one still lets the other be measured.
    for (bool server : {false, true}) {
      std::fprintf(stderr, "idle: C=%d %s...\n", c, server ? "server" : "relay");
      double per = 0;
      std::int64_t before = 0, after = 0;
      std::string error;
      if (MeasureIdle(o, server, c, per, before, after, error)) {
        std::printf("| %d | %s | %lld KiB | %lld KiB | **%.2f KiB** |\n", c,
                    server ? "server (playing)" : "relay (connected)",
                    static_cast<long long>(before), static_cast<long long>(after), per);
      } else {
        std::printf("| %d | %s | error: %s | | |\n", c, server ? "server" : "relay", error.c_str());
        status = 1;
      }
      std::fflush(stdout);
    }
  }
  return status;
}

}  // namespace parlowen::bench
