// The programs under test, started as child processes and ready to take connections.
#ifndef PARLOWEN_BENCH_TARGETS_H_
#define PARLOWEN_BENCH_TARGETS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "bench_options.h"
#include "child_process.h"

namespace parlowen::bench {

struct Target {
  std::unique_ptr<ChildProcess> process;
  int port = 0;
  std::int64_t listen_ns = 0;  // from the start of the process to the first accepted connect
  std::string error;           // why it is not running; empty when it is

  bool ok() const { return process != nullptr && error.empty(); }
};

// parlowen-server --data-dir FOLDER on a free port (Data.ini is written with `max_players`,
// auth.ini with the bench's codes), with `--hash-threads N` when `hash_threads` > 0.
// The connections before login per address are not capped (one address carries the load),
// unless `prelogin_per_address` says otherwise (0: the server's default).
// `extra` goes at the end of the command line (the bus's --bus and --lobby).
Target StartServer(const BenchOptions& options, const BenchFolder& folder, int max_players,
                   int hash_threads = 0, int prelogin_per_address = 32767,
                   const std::vector<std::string>& extra = {});

// options.nats_path on 127.0.0.1 and a free port; its log goes to `folder`.
Target StartNats(const BenchOptions& options, const BenchFolder& folder);

// parlowen-relay on a free port; its log goes to `folder`.
Target StartRelay(const BenchOptions& options, const BenchFolder& folder);

// Connects to 127.0.0.1:port, sends the status query and reads until the server closes. True when
// the reply is one: three characters, a space first. `reply` holds it, or why the query failed.
bool QueryStatus(int port, std::string& reply);

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_TARGETS_H_
