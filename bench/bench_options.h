// The command line of parlowen-bench.
#ifndef PARLOWEN_BENCH_BENCH_OPTIONS_H_
#define PARLOWEN_BENCH_BENCH_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace parlowen::bench {

struct BenchOptions {
  std::string scenario;  // see BenchUsage()
  bool quick = false;
  std::vector<int> receivers;     // fanout R
  std::vector<int> windows;       // fanout W
  int messages = 0;               // per fanout run; 0: chosen from R
  int rounds = 1;                 // fanout: relay/server pairs per R and W
  std::vector<int> connections;   // idle C, one run each
  int logins = 0;                 // logins L (as many logins as logouts)
  int chat_receivers = 100;       // logins: receivers of the chat that runs during the storm
  int chat_ms = 5;                // logins: ms between two of the administrator's broadcasts
  std::vector<int> hash_workers;  // logins: --hash-threads of the scaling rows
  bool cheap_hash = false;        // logins: storm accounts hashed with one iteration
  bool tight_slots = false;       // logins: only the leavers' slots (and 15) for the storm
  bool no_scaling = false;        // logins: no --hash-workers rows
  bool no_stores = false;         // logins: no "by store" table
  std::vector<int> in_play;       // login-cost: playing connections held open, one run each
  int login_cycles = 0;           // login-cost: sequential logins measured per run
  int accounts = 100000;          // accounts: the large number of account files
  int account_logins = 0;         // accounts: logins measured per folder
  double status_seconds = 0;      // status: length of the query loop
  int status_threads = 4;
  int startup_runs = 0;
  int lobbies = 0;  // fanout --lobbies N: N lobbies on one nats-server (0: one lobby, no bus)
  double lobby_seconds = 0;  // fanout --lobbies: length of the paced chat
  std::string nats_path;     // fanout --lobbies: the nats-server to run
  // logins: the PostgreSQL database of the PostgreSQL rows (empty: a throwaway server the bench
  // starts), and the cores that throwaway server runs on (empty: the bench's own).
  std::string database;
  std::vector<int> database_cores;
  int threads = 4;    // load generator threads
  bool spin = false;  // the load generator's receivers busy-poll (LoadPool's spin)
  std::string server_path;
  std::string relay_path;
  std::string baseline_path;   // fanout, logins: a second server measured beside server_path
  bool keep = false;           // keep the temporary data folders
  double attack_seconds = 10;  // logins-attack: length of the flood

  // soak (not part of "all"): the length of the run, N (honest and hostile clients together) and
  // the seed of every random choice.
  double soak_minutes = 10;
  int soak_clients = 1000;
  std::uint64_t soak_seed = 16;
};

// Parses argv; fills the defaults (full or --quick). False, with `error` set, on a bad line.
bool ParseBenchOptions(int argc, char** argv, BenchOptions& options, std::string& error);

// The usage text.
const char* BenchUsage();

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_BENCH_OPTIONS_H_
