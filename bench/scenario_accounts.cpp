// accounts: login latency with few and with many account files, measured in alternating batches.
//
// A logged-in account is saved when its connection ends (and a plain password is then stored in
// its hashed form), so no measured connection is ever closed by the client: each batch starts a
// server, logs in distinct accounts on connections held open, and kills the server.
#include <algorithm>
#include <cstdio>
#include <random>

#include "client/connection.h"
#include "latency.h"
#include "scenarios.h"
#include "targets.h"

namespace parlowen::bench {
namespace {

// Times logins against a folder of kSmallFolder accounts and one of o.accounts. RunAccounts calls
// MeasureForm once per stored password form; MeasureForm writes both folders and passes them to
// RunBatch in turn, so each folder gathers its samples in one AccountFigures over many server
// starts. The connections that TimedLogin opens belong to RunBatch, which must stop the server
// before they go. A failed login does not end the run: it is counted, reported in an extra row and
// turned into status 1.
constexpr int kSmallFolder = 10;
constexpr int kBatch = 10;  // logins per server start; the first is reported apart

struct AccountFigures {
  LatencyHistogram first;  // the first login after start-up
  LatencyHistogram rest;
  std::vector<double> listen_ms;
  int failures = 0;
  std::string error;
};

// Returns the nanoseconds from just before the login frame is sent to the arrival of MAXINFO, or
// -1 with `error` set, so the caller must test the sign before adding a sample. The connect is not
// timed. `out` owns the connection even when the login is then refused, which keeps it open after
// the return.
std::int64_t TimedLogin(int port, const std::string& name, client::Connection& out,
                        std::string& error) {
  auto connected = client::Connection::Connect("127.0.0.1", static_cast<std::uint16_t>(port));
  if (!connected.Ok()) {
    error = "connect: " + connected.error;
    return -1;
  }
  out = std::move(connected.connection);
  const std::int64_t t0 = NowNs();
  if (out.SendRaw(BenchFolder::LoginFrame(name, "pw")) != client::Status::kOk) {
    error = "send: " + out.LastError();
    return -1;
  }
  while (auto message = out.ReadMessage()) {
    if (message->word == "MAXINFO") return NowNs() - t0;
    if (message->word == "PLAINMSG" || message->word == "ALERTMSG") {
      error = name + " refused: " + std::string(message->Field(0));
      return -1;
    }
  }
  error = name + ": no MAXINFO";
  return -1;
}

void RunBatch(const BenchOptions& o, const BenchFolder& folder, const std::vector<int>& ids,
              AccountFigures& f) {
  Target target = StartServer(o, folder, kBatch + 16);
  if (!target.ok()) {
    f.error = target.error;
    ++f.failures;
    return;
  }
  f.listen_ms.push_back(static_cast<double>(target.listen_ns) / 1e6);
  std::vector<client::Connection> held(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string error;
    std::int64_t ns = TimedLogin(target.port, AccountName("a", ids[i]), held[i], error);
    // A failure costs only this sample: the later logins still run, and the earliest error text is
    // kept. If login 0 fails, the batch adds nothing to `first`, and login 1 still counts in
    // `rest`.
    if (ns < 0) {
      ++f.failures;
      if (f.error.empty()) f.error = error;
      continue;
    }
    (i == 0 ? f.first : f.rest).Add(ns);
  }
  // Has to come before `held` is destroyed at the return: a server still alive when the
  // connections close would save the accounts, replacing a plain password by its hash, and later
  // batches on this folder would no longer time the plain form.
  target.process->Stop();
}

void PrintAccountRow(const char* form, int files, const AccountFigures& f,
                     const AccountFigures* small) {
  auto ns = [](std::int64_t v) { return FormatNs(static_cast<double>(v)); };
  std::printf("| %s | %d | %llu | %s | %s | %s | %s | %.1f ms |", form, files,
              static_cast<unsigned long long>(f.rest.count()), ns(f.rest.Percentile(0.5)).c_str(),
              ns(f.rest.Percentile(0.99)).c_str(), ns(f.first.Percentile(0.5)).c_str(),
              ns(f.first.Max()).c_str(), Percentile(f.listen_ms, 0.5));
  if (small) {
    std::printf(" **%.2fx** |\n", static_cast<double>(f.rest.Percentile(0.5)) /
                                      static_cast<double>(small->rest.Percentile(0.5)));
  } else {
    std::printf(" |\n");
  }
}

// Both folders with one stored password form, measured in alternating batches.
int MeasureForm(const BenchOptions& o, const char* form, const std::string& stored, int logins) {
  std::fprintf(stderr, "accounts (%s): writing %d account files...\n", form, o.accounts);
  BenchFolder small(o.keep), large(o.keep);
  small.WriteAccounts("a", kSmallFolder, stored);
  large.WriteAccounts("a", o.accounts, stored);
  AccountFigures small_f, large_f;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pick(1, o.accounts);
  // Rounded up to whole batches, and at least one: 25 logins give (25 + 9) / 10 = 3 batches, so 30
  // logins per folder.
  const int batches = std::max(1, (logins + kBatch - 1) / kBatch);
  std::fprintf(stderr, "accounts (%s): %d batches of %d logins per folder...\n", form, batches,
               kBatch);
  for (int b = 0; b < batches; ++b) {
    std::vector<int> ids_small, ids_large;
    // Ids 1 to 10 are the whole small folder, so kBatch must not exceed kSmallFolder.
    for (int i = 1; i <= kBatch; ++i) ids_small.push_back(i);
    // Redraws until the ids of this batch differ, as all of them are logged in at the same time.
    // This needs o.accounts to be at least kBatch. An id may come up again in a later batch.
    while (static_cast<int>(ids_large.size()) < kBatch) {
      int id = pick(random);
      if (std::find(ids_large.begin(), ids_large.end(), id) == ids_large.end()) {
        ids_large.push_back(id);
      }
    }
    RunBatch(o, small, ids_small, small_f);
    RunBatch(o, large, ids_large, large_f);
  }
  PrintAccountRow(form, kSmallFolder, small_f, nullptr);
  PrintAccountRow(form, o.accounts, large_f, &small_f);
  int status = 0;
  for (const AccountFigures* f : {&small_f, &large_f}) {
    if (f->failures > 0) {
      std::printf("| %s | | %d logins failed; first: %s | | | | | | |\n", form, f->failures,
                  f->error.c_str());
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

int RunAccounts(const BenchOptions& o) {
  // A quarter of the hashed logins, but never less than one batch: 200 gives 50, while 20 gives 5
  // and is raised to 10.
  const int plain_logins = std::max(kBatch, o.account_logins / 4);
  std::printf("\n### accounts (target: the two login latencies within 1.2x of each other)\n\n");
  std::printf(
      "Sequential logins, each on a new connection held open; every %d logins the server "
      "is started anew (the first login after a start is shown apart). A plain password "
      "is re-hashed at the full PBKDF2 count before its login completes, so the plain "
      "rows mostly time that hash; the 1-iteration rows time the look-up and the "
      "login path.\n\n",
      kBatch);
  std::printf(
      "| passwords | account files | logins | p50 | p99 | first login p50 | "
      "first login max | start to listening p50 | p50 ratio |\n"
      "|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  int status = MeasureForm(o, "plain", "pw", plain_logins);
  status |= MeasureForm(o, "hashed, 1 iteration", CheapHashedPassword(), o.account_logins);
  return status;
}

}  // namespace parlowen::bench
