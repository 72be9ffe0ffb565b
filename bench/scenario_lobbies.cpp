// fanout --lobbies N: N parlowen-server processes on one nats-server (--bus, --lobby), an
// administrator of the first lobby chatting at a steady pace, and receivers on every lobby; the
// latency of the first lobby's receivers (local) beside that of the others' (across the bus), in
// the same run.
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "fanout_driver.h"
#include "scenarios.h"
#include "targets.h"

namespace parlowen::bench {
namespace {

constexpr std::int64_t kIntervalNs = 5'000'000;  // 200 messages/s

// A non-empty `error` marks the whole run as failed, and the caller then prints none of the
// latencies.
struct LobbyFigures {
  int lobbies = 0;
  int receivers_per_lobby = 0;
  std::int64_t messages = 0;
  LatencyHistogram local;
  LatencyHistogram remote;
  std::string error;
};

// Starts the bus first, since each server is given its URL, then one server per lobby, and
// connects the receivers once all of them are up.
LobbyFigures Measure(const BenchOptions& o, int lobbies, int per_lobby) {
  LobbyFigures f;
  f.lobbies = lobbies;
  f.receivers_per_lobby = per_lobby;
  const int receivers = lobbies * per_lobby;
  BenchFolder bus_folder(o.keep);
  Target nats = StartNats(o, bus_folder);
  if (!nats.ok()) {
    f.error = nats.error;
    return f;
  }
  const std::string url = "nats://127.0.0.1:" + std::to_string(nats.port);
  std::vector<std::unique_ptr<BenchFolder>> folders;
  std::vector<Target> servers;
  std::vector<int> ports;
  for (int k = 0; k < lobbies; ++k) {
    folders.push_back(std::make_unique<BenchFolder>(o.keep));
    folders.back()->WriteAccount("admin", CheapHashedPassword(), 1);
    // Every lobby gets the accounts and the slots for all receivers, not just its own share: two
    // lobbies of 100 mean 200 accounts and 216 slots on each. Any receiver can thus log in on any
    // lobby.
    folders.back()->WriteAccounts("r", receivers, CheapHashedPassword());
    // All servers share one bus URL, while each has its own folder and its own lobby name, L0, L1
    // and so on.
    servers.push_back(StartServer(o, *folders.back(), receivers + 16, 0, 32767,
                                  {"--bus", url, "--lobby", "L" + std::to_string(k)}));
    if (!servers.back().ok()) {
      f.error = servers.back().error;
      return f;
    }
    ports.push_back(servers.back().port);
  }
  FanoutDriver driver(receivers, 0, o.threads, o.spin);
  if (!driver.ConnectAcross(ports, f.error)) return f;
  // The messages due in the run plus 100 to spare, half a second's worth: 10 seconds at 5 ms gives
  // 2000 + 100 = 2100.
  const int capacity = static_cast<int>(o.lobby_seconds * 1e9 / kIntervalNs) + 100;
  std::atomic<bool> stop{false};
  // Set before the chat thread starts; the same tag picks out these messages when they are counted
  // below.
  driver.SetTag('M');
  // The thread works on this function's locals by reference, so it has to be joined before they go
  // out of scope.
  std::thread chat([&] { driver.Pace(kIntervalNs, capacity, stop); });
  std::this_thread::sleep_for(std::chrono::duration<double>(o.lobby_seconds));
  // Ends the pacing from this thread, hence the atomic. The driver's results are read only after
  // the join.
  stop = true;
  chat.join();
  if (driver.dropped() > 0) f.error = std::to_string(driver.dropped()) + " connections dropped";
  // The servers stop before the bus, so none of them has to run on without it.
  for (Target& t : servers) t.process->Stop();
  nats.process->Stop();
  f.local = driver.LatencyOfLobbies(false);
  f.remote = driver.LatencyOfLobbies(true);
  // A broadcast is counted once at each receiver, so the deliveries are divided by the receivers
  // of all lobbies: 400000 over 200 gives 2000. The division rounds down if some deliveries are
  // missing.
  f.messages = static_cast<std::int64_t>(driver.LatencyOf('M').count()) / receivers;
  return f;
}

}  // namespace

int RunFanoutLobbies(const BenchOptions& o) {
  // Only the first receiver count is used, and it applies to each lobby, so the total grows with
  // the number of lobbies.
  const int per_lobby = o.receivers.empty() ? 100 : o.receivers.front();
  std::printf(
      "\n### fanout --lobbies (target: cross-lobby chat p99 within 2 ms of local at 200 "
      "messages/s)\n\n");
  std::printf(
      "| lobbies | receivers per lobby | broadcasts | local p50 | local p99 | cross-lobby p50 | "
      "cross-lobby p99 | p99 difference |\n|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  int status = 0;
  for (int round = 0; round < o.rounds; ++round) {
    std::fprintf(stderr, "fanout --lobbies %d: R=%d per lobby...\n", o.lobbies, per_lobby);
    const LobbyFigures f = Measure(o, o.lobbies, per_lobby);
    if (!f.error.empty()) {
      std::printf("| %d | %d | error: %s | | | | | |\n", f.lobbies, f.receivers_per_lobby,
                  f.error.c_str());
      status = 1;
      continue;
    }
    const auto p = [](const LatencyHistogram& h, double q) {
      return static_cast<double>(h.Percentile(q));
    };
    // May be negative when the remote side happened to be faster, so the sign is printed apart and
    // FormatNs gets the magnitude: 1.4 ms remote against 0.9 ms local shows as plus 0.5 ms.
    const double difference = p(f.remote, 0.99) - p(f.local, 0.99);
    std::printf("| %d | %d | %lld | %s | %s | %s | %s | **%s%s** |\n", f.lobbies,
                f.receivers_per_lobby, static_cast<long long>(f.messages),
                FormatNs(p(f.local, 0.5)).c_str(), FormatNs(p(f.local, 0.99)).c_str(),
                FormatNs(p(f.remote, 0.5)).c_str(), FormatNs(p(f.remote, 0.99)).c_str(),
                difference < 0 ? "-" : "+",
                FormatNs(difference < 0 ? -difference : difference).c_str());
    std::fflush(stdout);
  }
  return status;
}

}  // namespace parlowen::bench
