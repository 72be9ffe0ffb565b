#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build with warnings as errors,
# the format check, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== layer check"
tools/check-layers.sh >/dev/null || tools/check-layers.sh

echo "== build and test"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLOWEN_WERROR=ON >/dev/null
cmake --build build/ci -j "$jobs"
(cd build/ci && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 300)

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPARLOWEN_WERROR=ON \
  -DPARLOWEN_SANITIZE=ON -DPARLOWEN_BUILD_QT=OFF >/dev/null
cmake --build build/asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600 -E '^e2e_window')

if [ -x tools/fuzz.sh ]; then
  echo "== bounded fuzz run"
  tools/fuzz.sh "${PARLOWEN_FUZZ_SECONDS:-20}"
fi
echo "== all tests passed"
