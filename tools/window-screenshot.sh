#!/usr/bin/env bash
# Takes the console window's pictures for the README under Xvfb, with five players in play, some
# in guilds, who have said something, and a message of the operator's: docs/console.png at
# 1000x720 and docs/console-min.png at the least size the window allows. Needs the X11 tools of window-x11.sh
# and ImageMagick's import; the players talk to the server over bash's /dev/tcp.
# Usage: tools/window-screenshot.sh BUILD_DIR [OUTPUT_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/window-screenshot.sh BUILD_DIR [OUTPUT_FOLDER]}
output=${2:-docs}
console="$build/apps/parlowen-console"
. tools/window-x11.sh

missing=$(x11_missing_tools import)
[ -z "$missing" ] || { echo "not installed: $missing" >&2; exit 1; }
[ -x "$console" ] || { echo "build parlowen-console first" >&2; exit 1; }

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
account() {  # name, access level
  printf '[Account]\r\nName=%s\r\nPassword=secret\r\nAccess=%s\r\n' "$1" "$2" \
    >"$work/data/accounts/$1.ini"
}
account Alice 2
account Bob 1
account "Evangeline Moreau" 0
account Dmitri 0
account Kwame 0

# The players need a known port: try a few free-looking ones.
started=
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
  x11_write_settings "$work/data" "$port"
  QT_QPA_PLATFORM=xcb "$console" --data-dir "$work/data" --no-confirm >"$work/console.log" 2>&1 &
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
# One message: each field followed by the separator byte 0, then the end byte 237.
message() { printf '%s\0' "$@"; printf '\355'; }
say() {  # name, seconds before speaking, message word and its fields
  local name=$1 wait=$2
  shift 2
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    message logination "$name" secret 1 0 0 "$(code Code1)" "$(code Code2)" "$(code Code3)" \
      "$(code Number)" >&3
    sleep "$wait"
    message "$@" >&3
    sleep 60
  ) &
  pids+=($!)
}
say Alice 0.6 broadcastmsg "Good evening, everyone!"
sleep 0.3
say Bob 1.4 globalmsg "The tournament starts at nine."
sleep 0.3
say "Evangeline Moreau" 0.4 makeguild "Evangeline Moreau" "Night Owls"
sleep 0.3
say Dmitri 0.4 makeguild Dmitri "Rooks"
sleep 0.3
say Kwame 0.4 broadcastmsg "Anyone up for a practice round?"
sleep 2.5

# The operator chooses Bob in the player list and answers on Global (positions at 1000x720 with
# the default fonts): the option, the send box, Enter; then the Global tab, which shows his line
# as the players see it.
x11_resize "$main" 1000 720
click() { xdotool mousemove --window "$main" "$1" "$2" click 1 sleep 0.3; }
click 30 253                        # Bob, the second row of the player list
click 610 662                       # Option5, "Global"
click 650 684                       # txtSend
xdotool type --delay 20 "Welcome! Sign-ups close at 8:45."
xdotool key Return
sleep 0.5
click 545 143                       # the "Global" tab
sleep 0.5

read -r min_w min_h < <(x11_min_size "$main")
mkdir -p "$output"
import -window "$main" "$output/console.png"
x11_resize "$main" "$min_w" "$min_h"
import -window "$main" "$output/console-min.png"
echo "wrote $output/console.png (1000x720) and $output/console-min.png (${min_w}x${min_h})"
kill -TERM "$console_pid"
wait "$console_pid" || true
