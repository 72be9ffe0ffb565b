#!/usr/bin/env bash
# Installs what the server needs (only that), builds parlowen-server and parlowen-client in
# build/, and starts parlowen-server on the data folder ./data. Arguments go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
# The same folder and build type as tools/test.sh, so that either one leaves the programs at
# build/apps/ and neither rebuilds everything after the other.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target parlowen-server parlowen-client
mkdir -p data
exec build/apps/parlowen-server --data-dir data "$@"
