// The scenarios of parlowen-bench. Each prints its figures as a Markdown table on standard output
// (progress goes to standard error) and returns 0, or 1 when it could not measure.
#ifndef PARLOWEN_BENCH_SCENARIOS_H_
#define PARLOWEN_BENCH_SCENARIOS_H_

#include "bench_options.h"

namespace parlowen::bench {

// One administrator broadcasting to R receivers, relay and server side by side for each R and W.
int RunFanout(const BenchOptions& options);
// fanout --lobbies N: N lobbies on one bus, an administrator's paced chat on the first, the
// latency of the receivers on the first lobby beside that of the others'.
int RunFanoutLobbies(const BenchOptions& options);
// fanout at R = 100 on the server with MAX_PLAYERS = 600, 5001 and 32767: CPU per delivery.
int RunSlots(const BenchOptions& options);
// C playing connections held open: the server's RSS growth per connection.
int RunIdle(const BenchOptions& options);
// L logins with hashed passwords and L logouts (account saves) during a paced chat: logins/s,
// the chat latency before, during and after.
int RunLogins(const BenchOptions& options);
// One address floods connect-login-close for 10 s during a paced chat, while an honest client of
// another address logs in again and again: its login latency, and the chat latency before, during
// and after.
int RunLoginsAttack(const BenchOptions& options);
// Server CPU per login (sequential logins and logouts) with few and with many players in play.
int RunLoginCost(const BenchOptions& options);
// Login latency with 10 and with a large number of account files.
int RunAccounts(const BenchOptions& options);
// Status queries: connect, "top", read the reply, close.
int RunStatus(const BenchOptions& options);
// Start-up with MAX_PLAYERS = 32767: time to listening, RSS.
int RunStartup(const BenchOptions& options);

// Honest and hostile clients for M minutes, every honest message and account file checked.
int RunSoak(const BenchOptions& options);

// Runs options.scenario ("all" runs every scenario in turn but the soak).
int RunScenario(const BenchOptions& options);

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_SCENARIOS_H_
