#include "targets.h"

#include <cstdio>

#include "client/connection.h"
#include "latency.h"

namespace parlowen::bench {
namespace {

constexpr int kListenTimeoutMs = 60000;

Target Launch(const std::vector<std::string>& argv, const std::string& log, int port) {
  Target t;
  t.port = port;
  const std::int64_t start = NowNs();
  t.process = ChildProcess::Start(argv, log, t.error);
  if (!t.process) return t;
  if (WaitListening(port, kListenTimeoutMs, t.process.get()) < 0) {
    t.error =
        argv[0] + " did not start listening on port " + std::to_string(port) + " (see " + log + ")";
    return t;
  }
  t.listen_ns = NowNs() - start;
  return t;
}

}  // namespace

Target StartServer(const BenchOptions& options, const BenchFolder& folder, int max_players,
                   int hash_threads) {
  const int port = FreePort();
  folder.WriteSettings(max_players, port);
  folder.WriteAuthCodes();
  std::vector<std::string> argv = {options.server_path, "--data-dir", folder.path()};
  if (hash_threads > 0) {
    argv.push_back("--hash-threads");
    argv.push_back(std::to_string(hash_threads));
  }
  return Launch(argv, folder.File("server.log"), port);
}

Target StartRelay(const BenchOptions& options, const BenchFolder& folder) {
  const int port = FreePort();
  return Launch({options.relay_path, std::to_string(port)}, folder.File("relay.log"), port);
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
