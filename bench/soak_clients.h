// The records of the soak's clients, shared by soak_driver.cpp and soak_hostile.cpp.
#ifndef PARLOWEN_BENCH_SOAK_CLIENTS_H_
#define PARLOWEN_BENCH_SOAK_CLIENTS_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "soak_driver.h"

namespace parlowen::bench {

// What LoadPool::Close reports.
inline constexpr std::string_view kClosedHere = "closed by the load generator";

// "h00012", "x00003": five digits, so that no name is the prefix of another (the server finds the
// target of a private message or a guild change by prefix).
std::string HonestName(int index);
std::string HostileName(int index);
// The loopback address an honest client connects from: one of its own (127.3.x.y).
std::string HonestAddress(int index);

// Where the hostile scripts that provoke a lock on their address come from.
inline constexpr const char* kSilentAddress = "127.0.2.1";
inline constexpr const char* kCreateAddress = "127.0.2.2";
inline constexpr const char* kQueuedAddress = "127.0.2.3";

struct SoakDriver::Honest {
  int id = 0;
  int gen = 0;  // the session; events of an earlier one are dropped
  State state = State::kOffline;
  std::int64_t deadline = 0;      // of the login, the wait for messages or the server's close
  std::vector<int> chat_streams;  // an administrator's broadcast, global and admin streams
  std::vector<int> private_streams;
  AccountExpectation account;  // scheduler thread: what the player has done so far

  std::mutex mu;  // guards the rest (pool threads read it)
  ReceiverLedger ledger;
  std::string saved_guild;  // as the file held at the last login
  int saved_rank = 0;
};

struct SoakDriver::Hostile {
  int id = 0;
  int index = 0;
  int gen = 0;
  std::string account;
  Script script = Script::kIdle;
  bool open = false;  // a connection of the script is open (OnFailed not yet seen)
  int step = 0;
  std::int64_t until = 0;
  std::string created;  // the account a create/delete script made
};

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_SOAK_CLIENTS_H_
