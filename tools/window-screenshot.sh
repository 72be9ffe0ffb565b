#!/usr/bin/env bash
# Takes docs/console.png: the console window under Xvfb with two players in play who have said
# something. Needs the X11 tools of window-x11.sh, ImageMagick's import, and a build with
# parlowen-console and parlowen-client.
# Usage: tools/window-screenshot.sh BUILD_DIR [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/window-screenshot.sh BUILD_DIR [OUTPUT.png]}
output=${2:-docs/console.png}
console="$build/apps/parlowen-console"
client="$build/apps/parlowen-client"
. tools/window-x11.sh

missing=$(x11_missing_tools import)
[ -z "$missing" ] || { echo "not installed: $missing" >&2; exit 1; }
[ -x "$console" ] && [ -x "$client" ] || { echo "build parlowen-console and parlowen-client first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  set +e
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  x11_stop
  rm -rf "$work"
}
trap cleanup EXIT

x11_start
mkdir -p "$work/data/accounts"
for name in Alice Bob; do
  printf '[Account]\r\nName=%s\r\nPassword=secret\r\nAccess=1\r\n' "$name" >"$work/data/accounts/$name.ini"
done

# The clients need a known port: try a few free-looking ones.
started=
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
  x11_write_settings "$work/data" "$port"
  QT_QPA_PLATFORM=xcb "$console" --data-dir "$work/data" >"$work/console.log" 2>&1 &
  console_pid=$!
  pids+=("$console_pid")
  if x11_wait_for 50 x11_main_window >/dev/null; then
    started=yes
    break
  fi
  kill "$console_pid" 2>/dev/null || true
done
[ -n "$started" ] || { cat "$work/console.log" >&2; exit 1; }
main=$(x11_main_window)

code() { sed -n "s/^$1=//p" "$work/data/auth.ini" | tr -d '\r'; }
login="$(code Code1) | $(code Code2) | $(code Code3) | $(code Number)"
say() {  # name, delay before speaking in ms, message word, text
  printf 'logination | %s | secret | 1 | 0 | 0 | %s\nexpect MAXINFO\nwait %s\n%s | %s\nwait 30000\n' \
    "$1" "$login" "$2" "$3" "$4" >"$work/$1.script"
  "$client" --port "$port" --script "$work/$1.script" >"$work/$1.log" 2>&1 &
  pids+=($!)
}
say Alice 600 broadcastmsg "Good evening, everyone!"
sleep 0.3
say Bob 1200 globalmsg "The tournament starts at nine."
sleep 3

mkdir -p "$(dirname "$output")"
import -window "$main" "$output"
echo "wrote $output"
kill -TERM "$console_pid"
wait "$console_pid" || true
