// soak: honest and hostile clients for M minutes against one server, checked as they go.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "scenarios.h"
#include "soak_driver.h"
#include "targets.h"

namespace parlowen::bench {
namespace {

// Ten seconds in nanoseconds, handed to the driver's Run together with the callback in RunSoak
// that takes the samples.
constexpr std::int64_t kSampleNs = 10'000'000'000;
constexpr int kGames = 200;  // a reply of about 4 KiB: the reader that stops piles them up

// One row of the report's resource table: the server process's memory and open descriptors, and
// the honest clients in play, at `seconds` after the driver's start_ns.
struct Sample {
  double seconds;
  std::int64_t rss_kib;
  std::int64_t descriptors;
  int playing;
};

// Writes games.ini into the bench folder and returns the same names in the same order, so that
// games[0] is the entry "1=Soak game number 1". RunSoak gives the list to the driver, which must
// therefore agree with the file.
std::vector<std::string> WriteGames(const BenchFolder& folder) {
  std::vector<std::string> games;
  std::string content = "[Games]\r\nMAX_GAMES=" + std::to_string(kGames) + "\r\n";
  for (int i = 1; i <= kGames; ++i) {
    games.push_back("Soak game number " + std::to_string(i));
    content += std::to_string(i) + "=" + games.back() + "\r\n";
  }
  // Binary mode keeps each \r\n as written on every platform. The temporary stream is closed at
  // the end of this statement, so the content has left its buffer before the function returns.
  std::ofstream(folder.File("games.ini"), std::ios::binary) << content;
  return games;
}

// The latency at fraction p (0.99 for the p99) as text, or "-" for a histogram without deliveries,
// so that a minute without chat does not show a figure.
std::string Ms(const LatencyHistogram& h, double p) {
  return h.count() ? FormatNs(static_cast<double>(h.Percentile(p))) : std::string("-");
}

// Prints the whole report to stdout as Markdown tables. RunSoak calls it once the driver's Run has
// returned and the server is stopped, so every figure about the process comes from `samples` and
// the flags, not from the process itself.
void PrintReport(const BenchOptions& o, SoakDriver& driver, const std::vector<Sample>& samples,
                 bool alive, bool answered, const std::string& reply, int max_players) {
  const SoakCounts c = driver.Counts();
  const ChatTotals& t = driver.chat();
  std::printf("\n### soak (N = %d clients, %g minutes, seed %llu)\n\n", o.soak_clients,
              o.soak_minutes, static_cast<unsigned long long>(o.soak_seed));
  std::printf("%d honest clients (%d administrators), %d hostile; MAX_PLAYERS = %d.\n\n", c.honest,
              c.admins, c.hostile, max_players);
  std::printf("| check | result |\n|---|---|\n");
  std::printf(
      "| honest messages delivered once and in order | **%lld of %lld** required deliveries "
      "(%lld lost, %lld duplicated, %lld out of order, %lld garbled); %lld more of messages "
      "sent around a login; %lld messages sent |\n",
      static_cast<long long>(t.delivered.load()), static_cast<long long>(t.required.load()),
      static_cast<long long>(t.lost.load()), static_cast<long long>(t.duplicated.load()),
      static_cast<long long>(t.disordered.load()), static_cast<long long>(t.garbled.load()),
      static_cast<long long>(t.extra.load()), static_cast<long long>(t.sent.load()));
  std::printf(
      "| honest account files whole and right | **%lld checked, %lld bad** (%lld sessions "
      "of %lld logins, and every account at the end) |\n",
      static_cast<long long>(c.files_checked), static_cast<long long>(c.files_bad),
      static_cast<long long>(c.sessions_ended), static_cast<long long>(c.honest_logins));
  std::printf("| statistics (the saved guild) and games list replies | %lld and %lld checked |\n",
              static_cast<long long>(c.stats_checked), static_cast<long long>(c.games_checked));
  std::printf("| server alive and answering at the end | **%s** (status reply \"%s\") |\n",
              alive && answered ? "yes" : "no", reply.c_str());
  std::printf("| failures | **%lld** |\n\n", static_cast<long long>(c.failures));

  std::printf(
      "| hostile script | runs | ended by the server | expected reply or kick | other |\n"
      "|---|---|---|---|---|\n");
  // The index doubles as the Script value: scripts[i] has to hold the counts of the script
  // numbered i, or the rows get the wrong names.
  for (std::size_t i = 0; i < c.scripts.size(); ++i) {
    const ScriptCounts& s = c.scripts[i];
    std::printf("| %s | %lld | %lld | %lld | %lld%s%s |\n", ScriptName(static_cast<Script>(i)),
                static_cast<long long>(s.runs), static_cast<long long>(s.ended_by_server),
                static_cast<long long>(s.expected_reply), static_cast<long long>(s.other_reply),
                s.first_other.empty() ? "" : ", first: ", s.first_other.c_str());
  }

  std::printf("\n| time | server RSS | open descriptors | honest in play |\n|---|---|---|---|\n");
  for (const Sample& s : samples) {
    std::printf("| %.0f s | %lld KiB | %lld | %d |\n", s.seconds, static_cast<long long>(s.rss_kib),
                static_cast<long long>(s.descriptors), s.playing);
  }
  // From the second minute on, in play (the last sample is taken after the end).
  std::int64_t rss_lo = INT64_MAX, rss_hi = 0, fd_lo = INT64_MAX, fd_hi = 0;
  // Comparing i + 1 with the size leaves out the last sample and also copes with an empty vector,
  // where size() - 1 would wrap round to a huge unsigned number.
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    // With samples at 50, 60 and 70 s, the first is passed over and the range starts from the one
    // at 60 s.
    if (samples[i].seconds < 60) continue;
    rss_lo = std::min(rss_lo, samples[i].rss_kib);
    rss_hi = std::max(rss_hi, samples[i].rss_kib);
    fd_lo = std::min(fd_lo, samples[i].descriptors);
    fd_hi = std::max(fd_hi, samples[i].descriptors);
  }
  // rss_hi is still 0 when no sample qualified, as in a run shorter than a minute; the line is
  // then left out instead of showing the INT64_MAX starting values.
  if (rss_hi > 0) {
    std::printf("\nFrom the second minute on: RSS %lld to %lld KiB, descriptors %lld to %lld.\n",
                static_cast<long long>(rss_lo), static_cast<long long>(rss_hi),
                static_cast<long long>(fd_lo), static_cast<long long>(fd_hi));
  }
  std::printf("\n| minute | chat deliveries | p50 | p99 | max |\n|---|---|---|---|---|\n");
  // Minutes count from 0 in the driver and from 1 in the table.
  for (int m = 0; m < driver.latency().minutes(); ++m) {
    const LatencyHistogram h = driver.latency().Minute(m);
    std::printf("| %d | %llu | %s | **%s** | %s |\n", m + 1,
                static_cast<unsigned long long>(h.count()), Ms(h, 0.5).c_str(), Ms(h, 0.99).c_str(),
                FormatNs(static_cast<double>(h.Max())).c_str());
  }
  if (!c.first_failures.empty()) {
    std::printf("\nFirst failures:\n\n");
    for (const std::string& f : c.first_failures) std::printf("- %s\n", f.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

// Runs the soak and returns 0 only if the server survived, answered and every check held,
// otherwise 1. The games file and the accounts are written before the server is started on the
// folder.
int RunSoak(const BenchOptions& o) {
  BenchFolder folder(o.keep);
  SoakSetup setup;
  setup.clients = o.soak_clients;
  setup.minutes = o.soak_minutes;
  setup.seed = o.soak_seed;
  setup.threads = o.threads;
  // The driver's setup holds a plain pointer, so the folder has to outlive the driver; being
  // declared first, it is destroyed after it.
  setup.folder = &folder;
  setup.games = WriteGames(folder);
  SoakDriver driver(setup);
  driver.WriteAccounts();
  // A hundred slots beyond the number of clients: 500 clients give 600.
  const int max_players = o.soak_clients + 100;
  // The server's own cap on connections before login: the honest clients come from addresses
  // of their own, the hostile ones meet it.
  Target target = StartServer(o, folder, max_players, 0, 0);
  if (!target.ok()) {
    std::printf("\n### soak\n\nerror: %s\n", target.error.c_str());
    return 1;
  }
  std::fprintf(stderr, "soak: %d clients for %g minutes (seed %llu), server pid %d\n",
               o.soak_clients, o.soak_minutes, static_cast<unsigned long long>(o.soak_seed),
               static_cast<int>(target.process->pid()));
  std::vector<Sample> samples;
  bool alive = true;
  int minute = 0;
  // Called with the current time during the run; it returns false once the server process has
  // ended and true otherwise. It changes this function's locals by reference, and `samples` and
  // `alive` are used again below.
  driver.Run(target.port, kSampleNs, [&](std::int64_t now) {
    alive = target.process->Running();
    if (!alive) return false;
    const SoakCounts c = driver.Counts();
    const double seconds = static_cast<double>(now - driver.start_ns()) / 1e9;
    samples.push_back(
        Sample{seconds, target.process->RssKiB(), target.process->OpenDescriptors(), c.playing});
    // One second of slack lets a sample slightly early still close its minute: the first progress
    // line needs 59 s, the second 119 s. Samples before that are only recorded.
    if (seconds < 60.0 * (minute + 1) - 1) return true;
    ++minute;
    const ChatTotals& t = driver.chat();
    // `minute` has just been raised, so the minute that ended is one less: the first progress line
    // reads Minute(0).
    const LatencyHistogram h = driver.latency().Minute(minute - 1);
    std::int64_t hostile_runs = 0;
    for (const ScriptCounts& s : c.scripts) hostile_runs += s.runs;
    std::fprintf(
        stderr,
        "soak: minute %d: %d honest in play, %lld logins, %lld sent, %lld delivered as "
        "required (%lld required by the sessions ended), %lld lost, %lld duplicated, %lld out of "
        "order, %lld files "
        "checked (%lld bad), %lld hostile runs, RSS %lld KiB, %lld descriptors, chat p99 "
        "%s, %lld failures\n",
        minute, c.playing, static_cast<long long>(c.honest_logins),
        static_cast<long long>(t.sent.load()), static_cast<long long>(t.delivered.load()),
        static_cast<long long>(t.required.load()), static_cast<long long>(t.lost.load()),
        static_cast<long long>(t.duplicated.load()), static_cast<long long>(t.disordered.load()),
        static_cast<long long>(c.files_checked), static_cast<long long>(c.files_bad),
        static_cast<long long>(hostile_runs), static_cast<long long>(samples.back().rss_kib),
        static_cast<long long>(samples.back().descriptors), Ms(h, 0.99).c_str(),
        static_cast<long long>(c.failures));
    return true;
  });
  std::string reply;
  // The process may have ended after the last sample, so it is asked once more; an end already
  // seen stays final.
  alive = alive && target.process->Running();
  // The status query is made only to a running server; otherwise `reply` stays empty and the
  // report shows it so.
  const bool answered = alive && QueryStatus(target.port, reply);
  if (alive) {
    // Taken before Stop, while the process can still be measured, and with 0 in play because the
    // run is over. This is the sample that the report's range leaves out.
    samples.push_back(Sample{static_cast<double>(NowNs() - driver.start_ns()) / 1e9,
                             target.process->RssKiB(), target.process->OpenDescriptors(), 0});
  } else {
    std::fprintf(stderr, "soak: the server process has ended (see %s)\n",
                 folder.File("server.log").c_str());
  }
  target.process->Stop();
  PrintReport(o, driver, samples, alive, answered, reply, max_players);
  const SoakCounts c = driver.Counts();
  const ChatTotals& t = driver.chat();
  // Deliveries must match exactly: 999 of 1000 required fails even if none was counted as lost.
  // Extra deliveries around a login and the hostile scripts' other replies are reported but do not
  // enter this verdict by themselves.
  const bool ok = alive && answered && c.failures == 0 && c.files_bad == 0 && t.lost == 0 &&
                  t.duplicated == 0 && t.disordered == 0 && t.garbled == 0 &&
                  t.delivered == t.required;
  std::fprintf(stderr, "soak: %s\n", ok ? "every check passed" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace parlowen::bench
