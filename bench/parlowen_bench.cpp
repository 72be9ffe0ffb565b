// parlowen-bench: the load generator. Parses the command line and runs the scenario; the
// scenarios and the programs they measure are described in bench/README.md.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "bench_options.h"
#include "child_process.h"
#include "core/posix_file.h"
#include "scenarios.h"
#include "targets.h"

int main(int argc, char** argv) {
  using namespace parlowen::bench;
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h" || first == "--version") {
    std::fputs(first == "--version" ? "parlowen-bench " PARLOWEN_VERSION "\n" : BenchUsage(),
               stdout);
    return 0;
  }
  BenchOptions options;
  std::string error;
  if (!ParseBenchOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "parlowen-bench: %s\n%s", error.c_str(), BenchUsage());
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // Children inherit the raised limit. The load generator's own threads open thousands of
  // sockets; its table, grown now while it has one thread, never holds them up in the middle of
  // a measurement.
  const std::uint64_t limit = parlowen::RaiseOpenFilesLimit();
  parlowen::ReserveDescriptorTable(STDERR_FILENO,
                                   limit == 0 ? 65536 : std::min<std::uint64_t>(limit, 65536));
  return RunScenario(options);
}
