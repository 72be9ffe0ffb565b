#!/usr/bin/env bash
# Builds the Debian packages with CPack in build/package (a Release build without the tests):
#   parlowen_VERSION-1_ARCH.deb          parlowen-server, parlowen-client, their man pages and
#                                        parlowen.service; its scripts create the parlowen user
#                                        and /var/lib/parlowen and enable the unit
#   parlowen-console_VERSION-1_ARCH.deb  the console window, when Qt 6 is installed
# Install with: sudo apt-get install ./build/package/parlowen_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls -1 "$build"/*.deb
