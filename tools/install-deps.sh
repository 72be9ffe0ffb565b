#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, and only those.
#   tools/install-deps.sh          what parlowen-server and parlowen-client need to build and run,
#                                  and tools/package.sh to package them (CPack needs `file`)
#   tools/install-deps.sh --test   that, and what the tests, the console window, the benchmarks,
#                                  the format check (on the files git lists), clang-tidy, the fuzz
#                                  run, the package checks (lintian, systemd-analyze, man) and the
#                                  throwaway database and bus of the tests need
set -euo pipefail
packages=(
  build-essential cmake ninja-build file
  libasio-dev libssl-dev libsystemd-dev libmicrohttpd-dev
  libpq-dev libnats-dev
)
case "${1:-}" in
  "") ;;
  --test)
    packages+=(
      git libgtest-dev libgmock-dev libbenchmark-dev
      qt6-base-dev
      clang clang-format clang-tidy libclang-rt-14-dev
      xvfb trayer twm xdotool x11-utils imagemagick
      lintian systemd man-db
      postgresql nats-server
    )
    ;;
  *)
    echo "usage: tools/install-deps.sh [--test]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
