#!/usr/bin/env bash
# tools/fuzz.sh [SECONDS [TARGET]]
#
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer (and
# assertions) in build/fuzz, or $PARLOWEN_FUZZ_BUILD_DIR, and runs TARGET (receive, ini,
# console_line, client_framing, bus_messages), or every target one after the other, for SECONDS each (default
# 60), with $PARLOWEN_FUZZ_WORKERS processes at once (default 2), on inputs of at most 4096 bytes.
# Exits non-zero when a target finds a crash, a leak or a sanitizer report; the input that caused
# it is left in the build folder's findings/TARGET/. The targets' temporary data folders are
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
only="${2:-}"
workers="${PARLOWEN_FUZZ_WORKERS:-2}"
build="${PARLOWEN_FUZZ_BUILD_DIR:-build/fuzz}"
targets=(receive ini console_line client_framing bus_messages)
if [ -n "$only" ]; then
  case " ${targets[*]} " in
    *" $only "*) targets=("$only") ;;
    *) echo "fuzz.sh: unknown target '$only' (one of: ${targets[*]})" >&2; exit 2 ;;
  esac
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPARLOWEN_FUZZ=ON -DPARLOWEN_SANITIZE=ON \
  -DPARLOWEN_BUILD_QT=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/%/_fuzzer}" -j "$(nproc)"

# Each corpus grows in the build folder; the committed seeds (fuzz/corpus/TARGET) stay as they are.
# The receive target keeps a server running across inputs (connections made in one input end in a
# later one), so libFuzzer's per-input leak check would only see that state; LeakSanitizer still
# checks each process at its end, and the RSS limit catches memory that grows without bound.
# The targets' data folders go below a temporary folder of this run, removed however it ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
  echo "== fuzz $target for ${seconds}s with $workers workers"
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  extra=()
  [ -f "fuzz/$target.dict" ] && extra+=("-dict=fuzz/$target.dict")
  TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$build/fuzz/${target}_fuzzer" "$build/corpus/$target" "fuzz/corpus/$target" "${extra[@]}" \
    -fork="$workers" -max_len=4096 -max_total_time="$seconds" -timeout=10 -detect_leaks=0 \
    -rss_limit_mb=2048 -artifact_prefix="$build/findings/$target/" -print_final_stats=1
done
