#!/usr/bin/env bash
# Installs what is missing, builds, and starts parlowen-server on the data folder ./data.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release --target parlowen-server
mkdir -p data
exec build/release/apps/parlowen-server --data-dir data "$@"
