// parlowen-bench: the load generator. Parses the command line and runs the scenario; the
// scenarios and the programs they measure are described in bench/README.md.
#include <signal.h>

#include <cstdio>

#include "bench_options.h"
#include "child_process.h"
#include "scenarios.h"
#include "targets.h"

int main(int argc, char** argv) {
  using namespace parlowen::bench;
  BenchOptions options;
  std::string error;
  if (!ParseBenchOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "parlowen-bench: %s\n%s", error.c_str(), BenchUsage());
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();
  return RunScenario(options);
}
