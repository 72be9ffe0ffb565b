#!/usr/bin/env bash
# Installs what is missing (tools/install-deps.sh --test), builds every program and runs every
# test: the format and layer checks, the build in build/ with warnings as errors and its tests
# (the package test among them), the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer in build/asan and under ThreadSanitizer in build/tsan, clang-tidy on
# the C++ files that changed, and a bounded fuzz run in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --test
jobs=$(nproc)

# run_tests DIR CTEST-ARGS...: every test of DIR, $jobs at a time. The tests that fail there are
# run once more, one at a time, and only a failure then fails the run: an end-to-end test that
# starts servers and waits for their answers can miss its time on a machine whose every core is
# busy with the other tests. A test that passed only alone is named, so it is seen and mended.
run_tests() {
  local dir=$1
  shift
  if (cd "$dir" && ctest --output-on-failure -j "$jobs" --no-tests=error "$@"); then
    return 0
  fi
  local failed
  failed=$(cat "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true)
  echo "== the failed tests of $dir again, one at a time"
  (cd "$dir" && ctest --output-on-failure --rerun-failed "$@") || return
  echo "== passed alone (failed only beside the other tests; look into them):"
  echo "$failed" | sed 's/^/   /'
}

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== layer check"
tools/check-layers.sh >/dev/null || tools/check-layers.sh

echo "== build and test"
# build/ is also the run command's folder (tools/run-server.sh): every program lands in build/apps/.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLOWEN_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
QT_QPA_PLATFORM=offscreen run_tests build --timeout 300

echo "== clang-tidy on the changed C++ files"
tools/tidy-changed.sh build "$jobs"

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPARLOWEN_WERROR=ON \
  -DPARLOWEN_SANITIZE=ON -DPARLOWEN_BUILD_QT=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests build/asan --timeout 600 -E '^e2e_window'

echo "== build and test under ThreadSanitizer"
# -O1 keeps the stacks readable and the run quick. The reports go to files, one per process, so
# that a race in a server that an end-to-end test started is seen even when that test passes.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DPARLOWEN_WERROR=ON -DPARLOWEN_TSAN=ON \
  -DPARLOWEN_BUILD_QT=OFF >/dev/null
cmake --build build/tsan -j "$jobs"
reports=$PWD/build/tsan/reports suppressions=$PWD/tools/tsan.supp
rm -rf "$reports" && mkdir -p "$reports"
tsan_status=0
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 \
suppressions=$suppressions log_path=$reports/tsan" run_tests build/tsan --timeout 600 || tsan_status=$?
if [ -n "$(ls -A "$reports")" ]; then
  cat "$reports"/*
  echo "ThreadSanitizer reported the races above" >&2
  exit 1
fi
[ "$tsan_status" -eq 0 ] || exit "$tsan_status"

if [ -x tools/fuzz.sh ]; then
  echo "== bounded fuzz run"
  tools/fuzz.sh "${PARLOWEN_FUZZ_SECONDS:-20}"
fi
echo "== all tests passed"
