#!/usr/bin/env bash
# The real console window under Xvfb with trayer as the tray: the tray icon appears, a double-click
# on it hides and shows the window, minimising hides it into the tray, and the status light is
# green while the server listens. Exits 77 (skipped) when the X11 tools are not installed.
# Usage: e2e_window.sh PATH/TO/parlowen-console
set -u
console=$1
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
  for _ in 1 2 3; do
    xdotool windowminimize "$main"
    x11_wait_for 10 x11_hidden "$main" && break
  done
  # The window manager iconifies it; the console then takes it out of the screen into the tray,
  # which withdraws it (an iconified window that stayed would keep the state Iconic).
  x11_wait_for 20 x11_hidden "$main" || fail "minimising did not hide the window"
  x11_wait_for 20 x11_withdrawn "$main" || fail "the window stayed iconified"
  x11_double_click "$tray"
  x11_wait_for 30 x11_viewable "$main" || fail "the tray did not bring the minimised window back"
  [ "$(x11_wm_state "$main")" = Normal ] || fail "the window came back as $(x11_wm_state "$main")"
  echo "minimising hides into the tray; the tray brings it back in normal state"
else
  echo "no window manager (twm) installed: minimising not checked"
fi

kill -TERM "$console_pid"
wait "$console_pid"
status=$?
console_pid=
[ "$status" -eq 0 ] || fail "SIGTERM: exit status $status"
echo "PASSED"
