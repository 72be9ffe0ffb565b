#!/usr/bin/env bash
# The real console window under Xvfb with trayer as the tray: the tray icon appears, a double-click
# on it hides and shows the window, minimising hides it into the tray, and the status light is
# green while the server listens; the window takes its least size and 1000x720 (a screenshot of
# each); Close asks first, Escape keeps the server, Yes closes it; a start-up failure shows an
# error box and the program ends with status 1 once the box is closed. Exits 77 (skipped) when the
# X11 tools are not installed.
# Usage: e2e_window.sh PATH/TO/parlowen-console [FOLDER FOR THE SCREENSHOTS]
set -u
console=$1
shots=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$here/../../tools" && pwd)
# shellcheck source=../../tools/window-x11.sh
. "$tools/window-x11.sh"

missing=$(x11_missing_tools import convert)
if [ -n "$missing" ]; then
  echo "SKIPPED: not installed: $missing"
  exit 77
fi

work=$(mktemp -d)
console_pid=
cleanup() {
  if [ -n "$console_pid" ]; then
    kill "$console_pid" 2>/dev/null
    wait "$console_pid" 2>/dev/null
  fi
  x11_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  echo "--- console output"
  cat "$work/console.log" 2>/dev/null
  exit 1
}

x11_start || fail "no X display"
[ -n "$shots" ] || shots="$work/shots"
mkdir -p "$shots"
mkdir -p "$work/data"
x11_write_settings "$work/data" 0
# The real X11 window, also when the caller asked Qt for the offscreen platform (as the test runner does).
QT_QPA_PLATFORM=xcb "$console" --data-dir "$work/data" >"$work/console.log" 2>&1 &
console_pid=$!

x11_wait_for 100 x11_main_window >/dev/null || fail "the window did not appear"
main=$(x11_main_window)
x11_wait_for 50 x11_viewable "$main" || fail "the window is not shown"
x11_wait_for 100 x11_tray_icon >/dev/null || fail "the tray icon did not appear"
tray=$(x11_tray_icon)
echo "window $main, tray icon $tray"

[ -f "$work/data/greenlight.ico" ] && [ -f "$work/data/redlight.ico" ] || fail "light icons not installed"
x11_wait_for 30 x11_light_is_green "$main" || fail "status light not green: $(x11_light_colour "$main")"
echo "status light green"

x11_double_click "$tray"
x11_wait_for 30 x11_hidden "$main" || fail "double-click did not hide the window"
x11_double_click "$tray"
x11_wait_for 30 x11_viewable "$main" || fail "double-click did not show the window"
echo "tray double-click hides and shows"

if x11_have_window_manager; then
  # (The window manager may still be taking the window back from the last step: ask again.)
  # On a loaded machine the manager can take seconds; ask a few times, a second or two apart.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    xdotool windowminimize "$main"
    x11_wait_for 20 x11_hidden "$main" && break
  done
  # The window manager iconifies it; the console then takes it out of the screen into the tray,
  # which withdraws it (an iconified window that stayed would keep the state Iconic).
  x11_wait_for 100 x11_hidden "$main" || fail "minimising did not hide the window"
  x11_wait_for 50 x11_withdrawn "$main" || fail "the window stayed iconified"
  x11_double_click "$tray"
  x11_wait_for 30 x11_viewable "$main" || fail "the tray did not bring the minimised window back"
  [ "$(x11_wm_state "$main")" = Normal ] || fail "the window came back as $(x11_wm_state "$main")"
  echo "minimising hides into the tray; the tray brings it back in normal state"
else
  echo "no window manager (twm) installed: minimising not checked"
fi

# The least size the window allows, and a large one: every control is whole in both (the
# offscreen test measures them; these screenshots show them).
read -r min_w min_h < <(x11_min_size "$main")
[ -n "${min_w:-}" ] || fail "the window asks for no minimum size"
[ "$min_w" -ge 400 ] && [ "$min_h" -ge 250 ] && [ "$min_w" -le 521 ] && [ "$min_h" -le 341 ] ||
  fail "minimum size ${min_w}x${min_h}"
for size in "$min_w $min_h" "1000 720"; do
  set -- $size
  x11_resize "$main" "$1" "$2"
  [ "$(x11_size "$main")" = "$1x$2" ] || fail "asked for $1x$2, got $(x11_size "$main")"
  import -window "$main" "$shots/console-$1x$2.png" || fail "no screenshot at $1x$2"
done
echo "screenshots at ${min_w}x${min_h} (the least size) and 1000x720 in $shots"

# Close asks first. Escape (No) leaves the server running; Yes closes and saves.
close_button() { xdotool mousemove --window "$main" 60 68 click 1; }  # cmdClose: 8,56 105x25
close_button
x11_wait_for 30 x11_box "$main" >/dev/null || fail "Close did not ask"
x11_keys "$(x11_box "$main")" Escape
x11_wait_for 30 eval '! x11_box "$main" >/dev/null' || fail "Escape did not close the question"
sleep 0.5
kill -0 "$console_pid" 2>/dev/null || fail "No stopped the server"
x11_viewable "$main" || fail "No hid the window"
close_button
x11_wait_for 30 x11_box "$main" >/dev/null || fail "Close did not ask again"
x11_keys "$(x11_box "$main")" shift+Tab space  # from No, the default, to Yes
for _ in $(seq 100); do kill -0 "$console_pid" 2>/dev/null || break; sleep 0.1; done
wait "$console_pid"
status=$?
console_pid=
[ "$status" -eq 0 ] || fail "Close: exit status $status"
ls "$work"/data/logs/*/*/Main.txt >/dev/null 2>&1 || fail "Close saved no snapshot of the panes"
echo "Close asks: Escape keeps the server, Yes closes and saves"

# A start-up failure: an error box with the line of standard error, status 1 once it is closed.
mkdir -p "$work/bad"
x11_write_settings "$work/bad" 0
sed -i 's/^MAX_PLAYERS=16/MAX_PLAYERS=many/' "$work/bad/Data.ini"
QT_QPA_PLATFORM=xcb "$console" --data-dir "$work/bad" >"$work/console.log" 2>&1 &
console_pid=$!
x11_wait_for 100 x11_box "" >/dev/null || fail "no error box"
box=$(x11_box "")
sleep 0.5
kill -0 "$console_pid" 2>/dev/null || fail "the program ended before the box was closed"
[ ! -f "$work/bad/greenlight.ico" ] || fail "a window came up after a failed start"
grep -q '^parlowen-console: .*MAX_PLAYERS' "$work/console.log" || fail "no line on standard error"
import -window "$box" "$shots/startup-error.png" 2>/dev/null
x11_keys "$box" Return
for _ in $(seq 50); do kill -0 "$console_pid" 2>/dev/null || break; sleep 0.1; done
wait "$console_pid"
status=$?
console_pid=
[ "$status" -eq 1 ] || fail "start-up failure: exit status $status"
echo "a start-up failure shows its error box and ends with status 1"
echo "PASSED"
