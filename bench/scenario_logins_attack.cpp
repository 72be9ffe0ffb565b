// logins-attack: one address floods connect-login-close while an honest client of another address
// logs in, and an administrator's chat goes on.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "fanout_driver.h"
#include "scenarios.h"
#include "store/password_hash.h"
#include "targets.h"

namespace parlowen::bench {
namespace {

// Measures what a login flood from one address does to the logins of a client at another address
// and to paced chat. RunLoginsAttack hashes the password, passes it to MeasureAttack and prints
// the figures that come back. MeasureAttack works in three phases against one server: a second of
// chat alone, the flood, and another second of chat alone. It changes the driver's tag at each
// boundary, so each phase gets its own latency histogram. Flood and chat threads are joined before
// the server is stopped.
constexpr std::int64_t kChatIntervalNs = 5'000'000;  // 200 broadcasts a second
constexpr int kChatCapacity = 400000;
constexpr int kFloodThreads = 4;
constexpr const char* kHonestAddress = "127.0.0.2";

// When `error` is set nothing was measured, and only the error row is printed. Failed honest
// logins are counted apart and add no latency to `honest`.
struct AttackFigures {
  std::int64_t cycles = 0;
  double seconds = 0;
  LatencyHistogram honest;
  int honest_failures = 0;
  std::string first_failure;
  LatencyHistogram chat_before, chat_during, chat_after;
  std::string error;
};

// One login of the honest client: connect from its own address, log in, wait for MAXINFO, close.
// The latency from the connect to MAXINFO, or -1 with `why` set.
std::int64_t HonestLogin(int port, std::string& why) {
  const std::int64_t t0 = NowNs();
  auto result = client::Connection::ConnectFrom(kHonestAddress, "127.0.0.1",
                                                static_cast<std::uint16_t>(port));
  if (!result.Ok()) {
    why = "connect: " + result.error;
    return -1;
  }
  result.connection.SendRaw(BenchFolder::LoginFrame("honest", "pw"));
  auto reply = result.connection.ReadMessage(std::chrono::seconds(30));
  // MAXINFO must be the first message read. Any other word, or silence for 30 s, is a failure, and
  // `why` tells the two apart.
  if (!reply || reply->word != "MAXINFO") {
    why = reply ? reply->word + ": " + std::string(reply->Field(0)) : std::string("no reply");
    return -1;
  }
  // The return value is computed before the local connection is destroyed, so tearing it down is
  // not part of the latency.
  return NowNs() - t0;
}

AttackFigures MeasureAttack(const BenchOptions& o, const std::string& hashed) {
  AttackFigures f;
  BenchFolder folder(o.keep);
  // Only the flooding and the honest account carry the costly hash. The administrator and the
  // receivers get the cheap one, which keeps it out of the chat's setup.
  folder.WriteAccount("admin", CheapHashedPassword(), 1);
  folder.WriteAccounts("r", o.chat_receivers, CheapHashedPassword());
  folder.WriteAccount("flood", hashed, 0);
  folder.WriteAccount("honest", hashed, 0);
  Target target = StartServer(o, folder, o.chat_receivers + 200);
  if (!target.ok()) {
    f.error = target.error;
    return f;
  }
  FanoutDriver driver(o.chat_receivers, 0, o.threads, o.spin);
  // This return has to stay ahead of the chat thread's start: destroying a std::thread that is
  // still joinable ends the program.
  if (!driver.Connect(target.port, true, f.error)) return f;
  std::atomic<bool> stop_chat{false};
  driver.SetTag('M');
  std::thread chat([&] { driver.Pace(kChatIntervalNs, kChatCapacity, stop_chat); });
  // One second at a 5 ms interval gives the "before" histogram about 200 broadcasts.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // The tag changes before the first flood thread starts and again after the last has joined, so
  // 'S' also covers the flood's start and its end.
  driver.SetTag('S');
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> cycles{0};
  const std::string flood_login = BenchFolder::LoginFrame("flood", "pw");
  std::vector<std::thread> flood;
  for (int i = 0; i < kFloodThreads; ++i) {
    flood.emplace_back([&] {
      while (!stop) {
        auto c = client::Connection::Connect("127.0.0.1", static_cast<std::uint16_t>(target.port));
        // A refused or failed connect is retried at once and is not counted as a cycle.
        if (!c.Ok()) continue;
        c.connection.SendRaw(flood_login);
        // The reply is never read, so `cycles` counts what the clients sent, not logins the server
        // completed.
        c.connection.Close();
        ++cycles;
      }
    });
  }
  const std::int64_t t0 = NowNs();
  const std::int64_t end = t0 + static_cast<std::int64_t>(o.attack_seconds * 1e9);
  // The time is checked only between logins, so a login begun just before `end` still runs to its
  // finish with the flood going on.
  while (NowNs() < end) {
    std::string why;
    const std::int64_t ns = HonestLogin(target.port, why);
    if (ns < 0) {
      if (f.first_failure.empty()) f.first_failure = why;
      ++f.honest_failures;
    } else {
      f.honest.Add(ns);
    }
    // The pause comes after each attempt: with a login of 50 ms, attempts start about 150 ms
    // apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  for (auto& t : flood) t.join();
  // Taken after the joins, since threads may finish a cycle past `end`. The rate divides by this
  // real duration, not by the requested one.
  f.seconds = static_cast<double>(NowNs() - t0) / 1e9;
  f.cycles = cycles.load();
  driver.SetTag('A');
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stop_chat = true;
  // The chat thread uses `driver` and `stop_chat` by reference, so it must be joined before the
  // histograms are read and the locals go away.
  chat.join();
  target.process->Stop();
  f.chat_before = driver.LatencyOf('M');
  f.chat_during = driver.LatencyOf('S');
  f.chat_after = driver.LatencyOf('A');
  return f;
}

}  // namespace

int RunLoginsAttack(const BenchOptions& o) {
  const std::int64_t h0 = NowNs();
  // Hashed once, outside the measured run. The time it takes is printed, so that login latencies
  // can be set against the cost of one hash on this machine.
  const std::string hashed = HashPassword("pw", kDefaultPbkdf2Iterations);
  const double hash_ms = static_cast<double>(NowNs() - h0) / 1e6;
  std::printf(
      "\n### logins-attack (target: chat p99 at most 5 ms during the flood; the honest login "
      "within 2 s)\n\n");
  std::printf(
      "%d threads of 127.0.0.1 connect, send a login (password hashed at %d iterations, one hash "
      "%.0f ms here) and close, for %.0f s; meanwhile %s logs in, waits for MAXINFO and closes, "
      "every 100 ms; chat: one broadcast every %lld ms to %d receivers. Default hash workers.\n\n",
      kFloodThreads, kDefaultPbkdf2Iterations, hash_ms, o.attack_seconds, kHonestAddress,
      static_cast<long long>(kChatIntervalNs / 1000000), o.chat_receivers);
  std::printf(
      "| flood cycles/s | honest logins (failed) | honest p50 / p99 / max | chat p50 / p99 "
      "before | chat p50 / p99 / max during | chat p50 / p99 after |\n"
      "|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  std::fprintf(stderr, "logins-attack: parlowen-server...\n");
  AttackFigures f = MeasureAttack(o, hashed);
  if (!f.error.empty()) {
    std::printf("| error: %s | | | | | |\n", f.error.c_str());
    return 1;
  }
  auto pct = [](const LatencyHistogram& h, double p) {
    return FormatNs(static_cast<double>(h.Percentile(p)));
  };
  std::printf(
      "| %.0f | %llu (%d) | %s / %s / %s | %s / %s | %s / **%s** / %s | %s / %s |\n",
      static_cast<double>(f.cycles) / f.seconds, static_cast<unsigned long long>(f.honest.count()),
      f.honest_failures, pct(f.honest, 0.5).c_str(), pct(f.honest, 0.99).c_str(),
      FormatNs(static_cast<double>(f.honest.Max())).c_str(), pct(f.chat_before, 0.5).c_str(),
      pct(f.chat_before, 0.99).c_str(), pct(f.chat_during, 0.5).c_str(),
      pct(f.chat_during, 0.99).c_str(), FormatNs(static_cast<double>(f.chat_during.Max())).c_str(),
      pct(f.chat_after, 0.5).c_str(), pct(f.chat_after, 0.99).c_str());
  if (!f.first_failure.empty())
    std::printf("\nFirst honest failure: %s\n", f.first_failure.c_str());
  std::fflush(stdout);
  // One failed honest login is enough for exit status 1. The latency targets in the heading are
  // printed for the reader and do not affect the result.
  return f.honest_failures == 0 ? 0 : 1;
}

}  // namespace parlowen::bench
