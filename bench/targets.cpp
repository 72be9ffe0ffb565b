#include "targets.h"

#include <cstdio>

#include "client/connection.h"
#include "latency.h"

namespace parlowen::bench {
namespace {

constexpr int kListenTimeoutMs = 60000;

// Another program may take the free port between FreePort() and the child's bind (ctest runs
// tests side by side); a child that exits before it listens is therefore started again on a
// new port, a few times. `argv_for(port)` prepares the start on that port.
constexpr int kStartAttempts = 4;

template <typename ArgvFor>
Target Launch(ArgvFor argv_for, const std::string& log) {
  Target t;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    t = Target{};
    t.port = FreePort();
    if (t.port == 0) {
      t.error = "no free port on 127.0.0.1";
      return t;
    }
    const std::vector<std::string> argv = argv_for(t.port);
    const std::int64_t start = NowNs();
    t.process = ChildProcess::Start(argv, log, t.error);
    if (!t.process) return t;
    if (WaitListening(t.port, kListenTimeoutMs, t.process.get()) >= 0) {
      t.listen_ns = NowNs() - start;
      return t;
    }
    t.error = argv[0] + " did not start listening on port " + std::to_string(t.port) + " (see " +
              log + ")";
    if (t.process->Running()) return t;  // it hung: trying again would not help
  }
  return t;
}

}  // namespace

Target StartServer(const BenchOptions& options, const BenchFolder& folder, int max_players,
                   int hash_threads, int prelogin_per_address,
                   const std::vector<std::string>& extra) {
  folder.WriteAuthCodes();
  return Launch(
      [&](int port) {
        folder.WriteSettings(max_players, port, prelogin_per_address);
        std::vector<std::string> argv = {options.server_path, "--data-dir", folder.path()};
        if (hash_threads > 0) {
          argv.push_back("--hash-threads");
          argv.push_back(std::to_string(hash_threads));
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
      },
      folder.File("server.log"));
}

Target StartNats(const BenchOptions& options, const BenchFolder& folder) {
  return Launch(
      [&](int port) {
        return std::vector<std::string>{options.nats_path, "-a", "127.0.0.1", "-p",
                                        std::to_string(port)};
      },
      folder.File("nats.log"));
}

Target StartRelay(const BenchOptions& options, const BenchFolder& folder) {
  return Launch(
      [&](int port) {
        return std::vector<std::string>{options.relay_path, std::to_string(port)};
      },
      folder.File("relay.log"));
}

bool QueryStatus(int port, std::string& reply) {
  auto c = client::Connection::Connect("127.0.0.1", static_cast<std::uint16_t>(port));
  if (!c.Ok()) {
    reply = c.error;
    return false;
  }
  reply.clear();
  if (c.connection.SendRaw("top") == client::Status::kOk) {
    reply = c.connection.ReadUntilClosed();
  }
  return reply.size() == 3 && reply[0] == ' ' && c.connection.PeerClosed();
}

}  // namespace parlowen::bench
