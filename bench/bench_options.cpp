/*
 * Turns the command line into a BenchOptions in two passes: the flags are read from left to right
 * into the fields, then FillDefaults() sets those that are still empty or zero. Because the
 * defaults come last, --quick has the same effect wherever it stands and does not override a value
 * given explicitly. When a flag is repeated, the later value wins. Parsing stops at the first bad
 * argument, with the error set and the options partly filled, so they are usable only after a true
 * result.
 */
#include "bench_options.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "child_process.h"

namespace parlowen::bench {
namespace {

// A comma-separated list of whole numbers, each within [least, most].
bool ParseList(const char* text, std::vector<int>& out, long least = 1, long most = INT32_MAX) {
  // Clearing first lets a repeated flag replace the list instead of extending it. After a failure
  // the list holds the items before the bad one.
  out.clear();
  std::stringstream in(text);
  std::string item;
  // An empty item in the middle is refused, but getline() yields nothing after a final comma:
  // "1,16," gives 1 and 16, while "1,,16" fails.
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    // strtol() leaves `end` at the first character it cannot use, so "100x" stops at the x and is
    // refused.
    long value = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value < least || value > most) return false;
    out.push_back(static_cast<int>(value));
  }
  // Empty text never enters the loop and is refused here, so an empty list can go on meaning that
  // the flag was not given.
  return !out.empty();
}

// Core numbers, 0 allowed: "9" or "9,10".
bool ParseCores(const char* text, std::vector<int>& out) {
  // A cpu_set_t holds 1024 cores numbered from 0, so 1023 is the highest number that OnCores() can
  // put in its set.
  return ParseList(text, out, 0, 1023);
}

// Takes one whole number above zero. Refusing 0 keeps it free to mean "not given" in BenchOptions,
// which FillDefaults() depends on. `out` is untouched when the text is refused.
bool ParseInt(const char* text, int& out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value <= 0) return false;
  out = static_cast<int>(value);
  return true;
}

// Needs the final value of o.quick, so it runs after the last flag. Empty or 0 means that no flag
// set the field; a new option with a default here needs such an unset value, and its parser has to
// refuse that value.
void FillDefaults(BenchOptions& o) {
  if (o.receivers.empty())
    o.receivers = o.quick ? std::vector<int>{100, 500} : std::vector<int>{100, 500, 2000, 5000};
  // These windows, and the in_play counts below, are the same with and without --quick.
  if (o.windows.empty()) o.windows = {1, 16};
  if (o.connections.empty())
    o.connections = o.quick ? std::vector<int>{1000} : std::vector<int>{1000, 5000};
  if (o.logins == 0) o.logins = o.quick ? 50 : 200;
  if (o.hash_workers.empty())
    o.hash_workers = o.quick ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 4};
  if (o.in_play.empty()) o.in_play = {200, 5000};
  if (o.login_cycles == 0) o.login_cycles = o.quick ? 500 : 2000;
  if (o.account_logins == 0) o.account_logins = o.quick ? 100 : 400;
  if (o.status_seconds == 0) o.status_seconds = o.quick ? 0.5 : 2.0;
  // lobby_seconds, like startup_runs below, has no flag of its own, so --quick alone decides it.
  if (o.lobby_seconds == 0) o.lobby_seconds = o.quick ? 3.0 : 10.0;
  if (o.nats_path.empty()) o.nats_path = "/usr/sbin/nats-server";
  if (o.startup_runs == 0) o.startup_runs = o.quick ? 3 : 7;
  // The paths start from the program's own folder and not from the working directory, so the bench
  // can be run from anywhere: a program in /b/bench looks for /b/bench/../apps/parlowen-server.
  const std::string here = ExecutableFolder();
  if (o.server_path.empty()) o.server_path = here + "/../apps/parlowen-server";
  if (o.relay_path.empty()) o.relay_path = here + "/relay/parlowen-relay";
}

}  // namespace

// The defaults in this text are written by hand. Some repeat FillDefaults(), such as the
// receivers, and others the initialisers of BenchOptions, such as the 4 threads; a change there
// has to be made here too.
const char* BenchUsage() {
  return "usage: parlowen-bench SCENARIO [options]\n"
         "       parlowen-bench --help | --version\n"
         "  SCENARIO: fanout | slots | idle | logins | logins-stores | logins-attack |\n"
         "            login-cost | accounts | status | startup | all\n"
         "  --quick               smaller, shorter runs (R = 100,500; C = 1000; L = 50; ...)\n"
         "  --receivers R1,R2     fanout: receivers per run (default 100,500,2000,5000)\n"
         "  --windows W1,W2       fanout, slots: messages in flight ahead of the slowest\n"
         "                        (default 1,16)\n"
         "  --messages N          fanout, slots: broadcasts per run (default: about 2M\n"
         "                        deliveries)\n"
         "  --rounds N            fanout: relay/server pairs per R; slots: runs of the three\n"
         "                        tables (default 1)\n"
         "  --lobbies N           fanout: N lobbies on one nats-server (2..16), the chat of\n"
         "                        one lobby's administrator at 200 messages/s, R receivers\n"
         "                        on each lobby (the first --receivers, default 100)\n"
         "  --nats PATH           fanout --lobbies: nats-server to run\n"
         "                        (default /usr/sbin/nats-server)\n"
         "  --connections C1,C2   idle: connections held open (default 1000,5000)\n"
         "  --logins L            logins: hashed-password logins in the storm, and as many\n"
         "                        logouts (default 200)\n"
         "  --hash-workers N1,N2  logins: parlowen-server --hash-threads of the scaling rows\n"
         "                        (default 1,2,4)\n"
         "  --database URI        logins: the PostgreSQL rows use this database (libpq URI,\n"
         "                        its password from a password file); default: a throwaway\n"
         "                        server started by the bench\n"
         "  --database-cores C1,C2  logins: run the throwaway PostgreSQL server on these cores\n"
         "  --cheap-hash          logins: the storm's accounts hashed with one iteration, so\n"
         "                        that the logins come as fast as the network lets them\n"
         "  --tight-slots         logins: MAX_PLAYERS leaves the storm only the slots of the\n"
         "                        players who leave (and 15 more)\n"
         "  --chat-ms N           logins: ms between two broadcasts of the chat (default 5);\n"
         "                        each reaches every player in play, so with L = 5000 the\n"
         "                        default chat alone fills a core\n"
         "  --no-scaling          logins: the default row alone, no --hash-workers rows\n"
         "  --no-stores           logins: without the table of the file store and PostgreSQL\n"
         "  --attack-seconds S    logins-attack: length of the flood (default 10)\n"
         "  --in-play C1,C2       login-cost: playing connections held open (default 200,5000)\n"
         "  --login-cycles N      login-cost: sequential logins per C (default 2000)\n"
         "  --accounts N          accounts: the large number of account files (default 100000)\n"
         "  --account-logins N    accounts: logins measured per folder (default 400)\n"
         "  --status-seconds S    status: length of the query loop (default 2)\n"
         "  (SCENARIO soak: honest and hostile clients for M minutes; not part of all)\n"
         "  --minutes M           soak: length of the run, fractions allowed (default 10)\n"
         "  --clients N           soak: honest and hostile clients together (default 1000)\n"
         "  --seed S              soak: the seed of its random choices (default 16)\n"
         "  --threads N           load generator threads (default 4)\n"
         "  --spin                the load generator's threads busy-poll their connections\n"
         "                        (fanout, slots, logins, logins-attack, login-cost): give\n"
         "                        them cores of their own\n"
         "  --server PATH         parlowen-server to run (default: beside this build)\n"
         "  --relay PATH          parlowen-relay to run (default: beside this program)\n"
         "  --baseline PATH       fanout, logins: another parlowen-server measured beside\n"
         "                        --server in every round (an older build, for before/after)\n"
         "  --keep                keep the temporary data folders\n";
}

bool ParseBenchOptions(int argc, char** argv, BenchOptions& o, std::string& error) {
  if (argc < 2) {
    error = "no scenario given";
    return false;
  }
  // Without this check, "--quick fanout" would take "--quick" as the scenario. It also means that
  // --help and --version are refused when they reach this function.
  if (argv[1][0] == '-') {
    error = std::string("unknown option '") + argv[1] + "' (the scenario comes first)";
    return false;
  }
  // The name is stored as given and is not compared with the known scenarios here.
  o.scenario = argv[1];
  for (int i = 2; i < argc; ++i) {
    const char* flag = argv[i];
    // Null when the flag is the last argument, which is why the branches test `value` before they
    // parse it.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Finishes a flag that has a value: sets the error if the value is missing or bad, and steps
    // over it. With "--windows 1,16 --spin", i moves here from the flag to "1,16", and the loop's
    // own ++i then reaches --spin. The argument is evaluated before the call, so the field has
    // already been written by then.
    auto takes = [&](bool ok) {
      if (!value || !ok) error = std::string("bad or missing value for ") + flag;
      ++i;
      return value && ok;
    };
    // Stays true for the switches, which take no value and so do not call takes().
    bool ok = true;
    if (!std::strcmp(flag, "--quick")) {
      o.quick = true;
    } else if (!std::strcmp(flag, "--spin")) {
      o.spin = true;
    } else if (!std::strcmp(flag, "--keep")) {
      o.keep = true;
    } else if (!std::strcmp(flag, "--cheap-hash")) {
      o.cheap_hash = true;
    } else if (!std::strcmp(flag, "--tight-slots")) {
      o.tight_slots = true;
    } else if (!std::strcmp(flag, "--no-scaling")) {
      o.no_scaling = true;
    } else if (!std::strcmp(flag, "--no-stores")) {
      o.no_stores = true;
    } else if (!std::strcmp(flag, "--receivers")) {
      ok = takes(value && ParseList(value, o.receivers));
    } else if (!std::strcmp(flag, "--windows")) {
      ok = takes(value && ParseList(value, o.windows));
    } else if (!std::strcmp(flag, "--in-play")) {
      ok = takes(value && ParseList(value, o.in_play));
    } else if (!std::strcmp(flag, "--login-cycles")) {
      ok = takes(value && ParseInt(value, o.login_cycles));
    } else if (!std::strcmp(flag, "--hash-workers")) {
      ok = takes(value && ParseList(value, o.hash_workers));
    } else if (!std::strcmp(flag, "--messages")) {
      ok = takes(value && ParseInt(value, o.messages));
    } else if (!std::strcmp(flag, "--rounds")) {
      ok = takes(value && ParseInt(value, o.rounds));
    } else if (!std::strcmp(flag, "--lobbies")) {
      // ParseInt() stores the number before the range is tested, so a refused 20 stays in
      // o.lobbies, but the function then returns false. 1 is refused as well: a single lobby is
      // had by leaving the flag out.
      ok = takes(value && ParseInt(value, o.lobbies) && o.lobbies >= 2 && o.lobbies <= 16);
    } else if (!std::strcmp(flag, "--nats")) {
      // Any following argument is taken as the path, even one that looks like a flag: "--nats
      // --quick" sets the path to "--quick". The same holds for --server, --baseline and --relay.
      ok = takes(value != nullptr);
      if (ok) o.nats_path = value;
    } else if (!std::strcmp(flag, "--database")) {
      // An empty URI is refused because an empty o.database tells BenchDatabase to start the
      // throwaway server.
      ok = takes(value != nullptr && value[0] != '\0');
      if (ok) o.database = value;
    } else if (!std::strcmp(flag, "--database-cores")) {
      ok = takes(value && ParseCores(value, o.database_cores));
    } else if (!std::strcmp(flag, "--connections")) {
      ok = takes(value && ParseList(value, o.connections));
    } else if (!std::strcmp(flag, "--logins")) {
      ok = takes(value && ParseInt(value, o.logins));
    } else if (!std::strcmp(flag, "--accounts")) {
      ok = takes(value && ParseInt(value, o.accounts));
    } else if (!std::strcmp(flag, "--account-logins")) {
      ok = takes(value && ParseInt(value, o.account_logins));
    } else if (!std::strcmp(flag, "--status-seconds")) {
      // atof() gives 0 for text that does not start with a number, so the test for a value above
      // zero refuses that too.
      ok = takes(value && std::atof(value) > 0);
      if (ok) o.status_seconds = std::atof(value);
    } else if (!std::strcmp(flag, "--minutes")) {
      ok = takes(value && std::atof(value) > 0);
      if (ok) o.soak_minutes = std::atof(value);
    } else if (!std::strcmp(flag, "--clients")) {
      ok = takes(value && ParseInt(value, o.soak_clients));
    } else if (!std::strcmp(flag, "--seed")) {
      ok = takes(value != nullptr);
      // strtoull() keeps the full 64 bits and lets a seed of 0 through, which ParseInt() would
      // refuse. Text without digits also gives 0.
      if (ok) o.soak_seed = std::strtoull(value, nullptr, 10);
    } else if (!std::strcmp(flag, "--threads")) {
      ok = takes(value && ParseInt(value, o.threads));
    } else if (!std::strcmp(flag, "--chat-ms")) {
      // ParseInt() has already refused anything below 1, so the upper limit is the bound that adds
      // something: 10000 ms is one broadcast every ten seconds.
      ok = takes(value && ParseInt(value, o.chat_ms) && o.chat_ms >= 1 && o.chat_ms <= 10000);
    } else if (!std::strcmp(flag, "--attack-seconds")) {
      ok = takes(value && std::atof(value) > 0);
      if (ok) o.attack_seconds = std::atof(value);
    } else if (!std::strcmp(flag, "--server")) {
      ok = takes(value != nullptr);
      // Whether the program exists is not checked here; a wrong path shows up when
      // ChildProcess::Start() tries to run it.
      if (ok) o.server_path = value;
    } else if (!std::strcmp(flag, "--baseline")) {
      ok = takes(value != nullptr);
      if (ok) o.baseline_path = value;
    } else if (!std::strcmp(flag, "--relay")) {
      ok = takes(value != nullptr);
      if (ok) o.relay_path = value;
    } else {
      // A stray word ends up here as well, for example a second scenario name.
      error = std::string("unknown option '") + flag + "'";
      return false;
    }
    if (!ok) return false;
  }
  FillDefaults(o);
  return true;
}

}  // namespace parlowen::bench
