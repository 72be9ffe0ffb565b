#!/usr/bin/env bash
# Builds the libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer (and
# assertions) in build/fuzz, or $PARLOWEN_FUZZ_BUILD_DIR, and runs it for the given number of
# seconds (default 60) on inputs of at most 4096 bytes. Exits non-zero when the fuzzer finds a crash, a leak or a sanitizer report; the input
# that caused it is left in the build folder's findings/. The target's temporary data folder is
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${PARLOWEN_FUZZ_BUILD_DIR:-build/fuzz}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPARLOWEN_FUZZ=ON -DPARLOWEN_SANITIZE=ON \
  -DPARLOWEN_BUILD_QT=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target receive_fuzzer -j "$(nproc)"

# The corpus grows in the build folder; the committed seeds stay as they are. The target keeps a
# server running across inputs (connections made in one input end in a later one), so libFuzzer's
# per-input leak check would only see that state; LeakSanitizer still checks the whole process at
# the end, and the RSS limit catches memory that grows without bound.
mkdir -p "$build/corpus" "$build/findings"
# The target's data folder goes below a temporary folder of this run, removed however it ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/receive_fuzzer" "$build/corpus" fuzz/corpus \
  -dict=fuzz/receive.dict -max_len=4096 -max_total_time="$seconds" -timeout=10 -detect_leaks=0 \
  -rss_limit_mb=2048 -artifact_prefix="$build/findings/" -print_final_stats=1
