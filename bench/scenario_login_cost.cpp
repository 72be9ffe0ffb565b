// login-cost: the server's CPU per login with few and with many playing connections in play.
//
// C connections log in and stay (idle); then one client logs in to fresh one-iteration accounts
// one after the other, each on a new connection that it closes at the MAXINFO (the server saves
// the account when the connection ends). The server's CPU over the logins, divided by their
// number: the server thread's own (the main thread, where the io_context runs) and that of every
// thread (the hash workers' verifications included).
#include <cstdio>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "latency.h"
#include "load_pool.h"
#include "scenarios.h"
#include "targets.h"

namespace parlowen::bench {
namespace {

constexpr int kSettleMs = 500;           // after the last idle login; before the CPU is read again
constexpr int kSavesTimeoutMs = 120000;  // for the saves of the logins, after the last
constexpr int kIdleSampleMs = 500;       // the server's CPU at rest, for the idle column

struct LoginCostFigures {
  int in_play = 0;
  int logins = 0;
  double seconds = 0;
  double main_ns_per_login = 0;
  double all_ns_per_login = 0;
  double idle_main_ns_per_s = 0;
  std::string error;
};

// Connect, log in, wait for MAXINFO, close. False with `error` set.
bool LoginAndLeave(int port, const std::string& name, std::string& error) {
  auto c = client::Connection::Connect("127.0.0.1", static_cast<std::uint16_t>(port));
  if (!c.Ok()) {
    error = "connect: " + c.error;
    return false;
  }
  if (c.connection.SendRaw(BenchFolder::LoginFrame(name, "pw")) != client::Status::kOk) {
    error = "send: " + c.connection.LastError();
    return false;
  }
  while (auto message = c.connection.ReadMessage()) {
    if (message->word == "MAXINFO") {
      c.connection.Close();
      return true;
    }
    if (message->word == "PLAINMSG" || message->word == "ALERTMSG") {
      error = name + " refused: " + std::string(message->Field(0));
      return false;
    }
  }
  error = name + ": no MAXINFO";
  return false;
}

LoginCostFigures MeasureLoginCost(const BenchOptions& o, int in_play) {
  LoginCostFigures f;
  f.in_play = in_play;
  f.logins = o.login_cycles;
  BenchFolder folder(o.keep);
  folder.WriteAccounts("r", in_play, CheapHashedPassword());
  folder.WriteAccounts("q", o.login_cycles, CheapHashedPassword());
  // An ended connection keeps its slot until its account is in the file, and sequential logins
  // may outrun the disk's saves: room for every login's slot, so that none is refused as full.
  Target target = StartServer(o, folder, in_play + o.login_cycles + 16);
  if (!target.ok()) {
    f.error = target.error;
    return f;
  }
  LoadEvents quiet;
  LoadPool pool(o.threads, in_play + 1, quiet, o.spin);
  auto login = [](int id) { return BenchFolder::LoginFrame(AccountName("r", id), "pw"); };
  const int ready = pool.OpenMany(1, in_play, target.port, login, 256, 180000);
  if (ready != in_play) {
    f.error = std::to_string(in_play - ready) + " of the playing connections could not log in";
    return f;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  ChildProcess& server = *target.process;
  const std::int64_t idle0 = server.MainThreadCpuNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSampleMs));
  f.idle_main_ns_per_s =
      static_cast<double>(server.MainThreadCpuNs() - idle0) * 1000 / kIdleSampleMs;

  const std::int64_t main0 = server.MainThreadCpuNs();
  const std::int64_t all0 = server.CpuNs();
  const std::int64_t t0 = NowNs();
  const std::int64_t wall0 = WallNs() - kCoarseClockNs;
  for (int i = 1; i <= o.login_cycles && f.error.empty(); ++i) {
    LoginAndLeave(target.port, AccountName("q", i), f.error);
  }
  f.seconds = static_cast<double>(NowNs() - t0) / 1e9;
  // Every login's save is counted: wait (up to kSavesTimeoutMs) until each account is written.
  const std::int64_t saves_deadline = NowNs() + std::int64_t{kSavesTimeoutMs} * 1000000;
  while (f.error.empty() && WrittenSince(folder, "q", o.login_cycles, wall0) < o.login_cycles &&
         NowNs() < saves_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  f.main_ns_per_login = static_cast<double>(server.MainThreadCpuNs() - main0) / o.login_cycles;
  f.all_ns_per_login = static_cast<double>(server.CpuNs() - all0) / o.login_cycles;
  server.Stop();
  return f;
}

}  // namespace

int RunLoginCost(const BenchOptions& o) {
  std::printf(
      "\n### login-cost (target: server CPU per login with C = 5000 in play within 1.2x of C = "
      "200)\n\n");
  std::printf(
      "C playing connections held open (idle); then %d logins one after the other to "
      "one-iteration accounts, each on a new connection closed at its MAXINFO (the account "
      "is saved). CPU per login: the server thread's (its main thread) and every thread's "
      "(hash workers included), over the logins and %d ms after the last; idle: the server "
      "thread's CPU at rest before them.\n\n",
      o.login_cycles, kSettleMs);
  std::printf(
      "| C in play | logins | logins/s | server thread CPU per login | all threads CPU per login | "
      "idle server thread CPU | server thread ratio | all threads ratio |\n"
      "|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  int status = 0;
  std::vector<LoginCostFigures> rows;
  for (int c : o.in_play) {
    std::fprintf(stderr, "login-cost: C=%d...\n", c);
    LoginCostFigures f = MeasureLoginCost(o, c);
    if (!f.error.empty()) {
      std::printf("| %d | error: %s | | | | | | |\n", c, f.error.c_str());
      status = 1;
      continue;
    }
    const LoginCostFigures* base = rows.empty() ? nullptr : &rows.front();
    std::printf("| %d | %d | %.0f | %s | %s | %s/s |", c, f.logins, f.logins / f.seconds,
                FormatNs(f.main_ns_per_login).c_str(), FormatNs(f.all_ns_per_login).c_str(),
                FormatNs(f.idle_main_ns_per_s).c_str());
    if (base) {
      std::printf(" **%.2fx** | %.2fx |\n", f.main_ns_per_login / base->main_ns_per_login,
                  f.all_ns_per_login / base->all_ns_per_login);
    } else {
      std::printf(" | |\n");
    }
    rows.push_back(f);
    std::fflush(stdout);
  }
  return status;
}

}  // namespace parlowen::bench
