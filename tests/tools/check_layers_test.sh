#!/usr/bin/env bash
# Runs tools/check-layers.sh on small scratch trees: a clean layout must pass with the exact graph,
# and each broken layout must fail with the expected message.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/tools/check-layers.sh"
run() { bash "$script" "$@"; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# put ROOT FILE INCLUDES: writes ROOT/FILE, a comment line and then one line per comma-separated
# include: a quoted include, or as given when it starts with "<" or "//".
put() {
  mkdir -p "$(dirname "$1/$2")"
  { echo "// $2"; tr ',' '\n' <<<"$3" | while read -r inc; do
    case $inc in '<'*) echo "#include $inc" ;; //*) echo "$inc" ;; ?*) echo "#include \"$inc\"" ;; esac
  done; } >"$1/$2"
}

good_tree() {
  put "$1" src/wire/frame.h '<string>'
  put "$1" src/core/text.h '<string>'
  put "$1" src/core/ini.cpp 'core/ini.h,core/text.h,// #include "net/slots.h"'
  put "$1" src/net/slots.h 'core/text.h'
  put "$1" src/net/slots.cpp 'net/slots.h,core/ini.h,core/text.h,wire/frame.h'
  put "$1" src/console/line.h 'core/text.h'
  put "$1" src/console/qt/window.cpp 'console/qt/window.h,console/line.h,net/slots.h'
  put "$1" src/client/cli.cpp 'client/cli.h,wire/frame.h'
  put "$1" apps/main.cpp 'console/qt/window.cpp,client/cli.cpp,widgets/x.h'
  put "$1" tests/net/slots_test.cpp 'support/fixture.h,net/slots.h'
}

# The clean layout: program folders may include anything; console/qt is a folder of its own; wire
# is under both the server's layers and the client.
good="$scratch/good"
good_tree "$good"
out=$(run --root "$good" 2>&1) || fail "good tree exited $?: $out"
expected='net -> wire (1)  e.g. src/net/slots.cpp -> wire/frame.h
net -> core (3)  e.g. src/net/slots.cpp -> core/ini.h
console -> core (1)  e.g. src/console/line.h -> core/text.h
console/qt -> net (1)  e.g. src/console/qt/window.cpp -> net/slots.h
console/qt -> console (1)  e.g. src/console/qt/window.cpp -> console/line.h
client -> wire (1)  e.g. src/client/cli.cpp -> wire/frame.h
apps -> console/qt (1)  e.g. apps/main.cpp -> console/qt/window.cpp
apps -> client (1)  e.g. apps/main.cpp -> client/cli.cpp
tests -> net (1)  e.g. tests/net/slots_test.cpp -> net/slots.h
layers: ok'
[ "$out" = "$expected" ] || fail "good tree output:"$'\n'"$out"$'\n'"expected:"$'\n'"$expected"

# bad MESSAGE FILE=INCLUDES...: the clean layout plus the given files must fail and print MESSAGE.
n=0
bad() {
  local message=$1 root="$scratch/bad$((n += 1))" file out status
  shift
  good_tree "$root"
  for file in "$@"; do put "$root" "${file%%=*}" "${file#*=}"; done
  out=$(run --root "$root" 2>&1)
  status=$?
  last=$out
  [ "$status" = 1 ] || fail "[$message] exited $status"
  grep -qxF -- "$message" <<<"$out" || fail "[$message] missing in:"$'\n'"$out"
  grep -qx 'layers: ok' <<<"$out" && fail "[$message] printed layers: ok"
}
bad 'src/core/clock.cpp:3: includes net/slots.h (core may not include net)' \
  src/core/clock.cpp=core/text.h,net/slots.h
bad 'cycle: core -> net -> core' src/core/clock.cpp=net/slots.h
bad 'cycle: core -> store -> net -> core' src/store/db.h=net/slots.h src/core/clock.cpp=store/db.h
[ "$(grep -c '^cycle:' <<<"$last")" = 1 ] || fail "a cycle is printed more than once:"$'\n'"$last"
bad 'src/console/line.cpp:2: includes console/qt/window.h (console may not include console/qt)' \
  src/console/line.cpp=console/qt/window.h
bad 'src/net/link.cpp:2: includes client/cli.h (net may not include client)' \
  src/net/link.cpp=client/cli.h
bad 'src/client/conn.cpp:2: includes core/text.h (client may not include core)' \
  src/client/conn.cpp=core/text.h
bad 'src/wire/x.cpp:2: includes core/text.h (wire may not include core)' \
  src/wire/x.cpp=core/text.h
bad 'src/wire/x.cpp:2: includes client/cli.h (wire may not include client)' \
  src/wire/x.cpp=client/cli.h
bad 'src/net/link.cpp:2: includes widgets/x.h (widgets is not in the layer list)' \
  src/net/link.cpp=widgets/x.h
bad 'src/widgets/x.cpp:2: includes core/text.h (widgets is not in the layer list)' \
  src/widgets/x.cpp=core/text.h
bad 'src/core/detail/x.cpp:2: includes core/text.h (core/detail is not in the layer list)' \
  src/core/detail/x.cpp=core/text.h
bad 'src/console/line.cpp:2: includes net/slots_internal.h (internal to net)' \
  src/net/slots.cpp=net/slots_internal.h src/console/line.cpp=net/slots_internal.h

# Usage: --help explains the options, anything unknown or a root without src/ is an error.
run --help | grep -q -- '--root' || fail "--help does not explain --root"
for args in "--bogus" "--root" "--root $scratch"; do
  # shellcheck disable=SC2086
  run $args >/dev/null 2>&1
  status=$?
  [ "$status" = 2 ] || fail "'$args' exited $status, expected 2"
done

if [ "$failures" != 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "check_layers: all passed"
