# Shared by the window's X11 scripts (sourced, not run): a private X display under Xvfb with a
# small window manager and a tray, and helpers to find and look at the console's windows.
# Needs Xvfb, trayer, xdotool, xwininfo and xprop; twm is optional (without a window manager
# nothing can minimise a window). Callers set `work` to a scratch folder first.

x11_pids=()

x11_missing_tools() {
  local tool missing=()
  for tool in Xvfb trayer xdotool xwininfo xprop "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  echo "${missing[*]}"
}

x11_stop() {
  local pid
  for pid in "${x11_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${x11_pids[@]}"; do wait "$pid" 2>/dev/null; done
  x11_pids=()
}

# Runs `condition` (a command) every 100 ms until it succeeds or `tenths` tenths of a second pass.
x11_wait_for() {
  local tenths=$1
  shift
  local i
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Starts Xvfb on a display it chooses itself, then twm (when installed) and trayer.
x11_start() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  x11_pids+=($!)
  x11_wait_for 100 test -s "$work/display" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  unset DBUS_SESSION_BUS_ADDRESS  # the tray icon goes to trayer through the X11 tray protocol
  if command -v twm >/dev/null 2>&1; then
    # Only the server's built-in "fixed" font is sure to exist under Xvfb.
    local font
    {
      printf 'RandomPlacement\nUsePPosition "on"\nNoGrabServer\nNoTitle { "trayer" }\n'
      for font in TitleFont ResizeFont MenuFont IconFont IconManagerFont; do
        printf '%s "fixed"\n' "$font"
      done
    } >"$work/twmrc"
    twm -display "$DISPLAY" -f "$work/twmrc" >"$work/twm.log" 2>&1 &
    x11_pids+=($!)
  fi
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    --transparent false >"$work/trayer.log" 2>&1 &
  x11_pids+=($!)
  x11_wait_for 100 x11_tray_ready || { echo "trayer did not start" >&2; return 1; }
}

x11_tray_ready() {
  xdotool search --classname trayer >/dev/null 2>&1
}

x11_have_window_manager() {
  command -v twm >/dev/null 2>&1
}

# The console's main window (by its caption).
x11_main_window() {
  local w
  w=$(xdotool search --name '^Parlowen \[Server\]$' 2>/dev/null | head -n1)
  [ -n "$w" ] && echo "$w"
}

# Every window with the console's caption: the main window, and a box it shows (which takes the
# same title) while one is open.
x11_captioned_windows() {
  xdotool search --onlyvisible --name '^Parlowen \[Server\]$' 2>/dev/null
}

# A box titled as the console (a question or an error box): a captioned window other than `$1`.
x11_box() {
  local w
  for w in $(x11_captioned_windows); do
    [ "$w" != "${1:-}" ] && { echo "$w"; return 0; }
  done
  return 1
}

# "WIDTHxHEIGHT" of a window.
x11_size() {
  [ -n "$1" ] || return 1
  xwininfo -id "$1" 2>/dev/null | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w "x" h }'
}

# "WIDTH HEIGHT": the least size the program asks of the window manager (WM_NORMAL_HINTS).
x11_min_size() {
  [ -n "$1" ] || return 1
  xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null |
    sed -n 's/^.*program specified minimum size: \([0-9]*\) by \([0-9]*\).*$/\1 \2/p'
}

# Presses keys in the window under the pointer after moving the pointer onto `$1` (twm gives the
# keyboard to the window under the pointer).
x11_keys() {
  local w=$1
  shift
  xdotool mousemove --window "$w" 10 10 sleep 0.3
  local key
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.2
  done
}

# Asks for a size and waits until the window has settled (the program may keep it larger).
x11_resize() {
  local before
  xdotool windowsize "$1" "$2" "$3"
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    before=$(x11_size "$1")
    sleep 0.2
    [ "$(x11_size "$1")" = "$before" ] && break
  done
}

# (xwininfo without a window id would wait for a click.)
x11_viewable() {
  [ -n "$1" ] && xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

x11_hidden() {
  [ -n "$1" ] && xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsUnMapped'
}

# The console's tray icon: its small viewable window, embedded in trayer.
x11_tray_icon() {
  local w
  for w in $(xdotool search --onlyvisible --classname parlowen-console 2>/dev/null); do
    local width
    width=$(xwininfo -id "$w" | sed -n 's/^ *Width: //p')
    if [ -n "$width" ] && [ "$width" -le 64 ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

x11_double_click() {
  xdotool mousemove --window "$1" 6 6 sleep 0.2 click --repeat 2 --delay 60 1
}

# "Iconic", "Normal", "Withdrawn" or "" from the window's WM_STATE.
x11_wm_state() {
  [ -n "$1" ] || return 1
  xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/^[[:space:]]*window state: //p'
}

# Taken off the screen by the program itself: the window manager marks the window Withdrawn
# (or removes the state), where one it iconified stays Iconic.
x11_withdrawn() {
  local state
  state=$(x11_wm_state "$1") || return 1
  [ "$state" = Withdrawn ] || [ -z "$state" ]
}

# The mean red and green of a square in the middle of the status light (picStatus lies at 64,16
# in the window, 33 pixels wide), as two numbers from 0 to 1.
x11_light_colour() {
  [ -n "$1" ] || return 1
  import -window "$1" "$work/window.png" 2>/dev/null || return 1
  convert "$work/window.png" -crop 11x11+75+27 +repage -format '%[fx:mean.r] %[fx:mean.g]' info:
}

x11_light_is_green() {
  local rg
  rg=$(x11_light_colour "$1") || return 1
  awk -v rg="$rg" 'BEGIN { split(rg, c, " "); exit !(c[2] > 0.35 && c[2] > 2 * c[1]) }'
}

# Writes DIR/Data.ini with small limits and the given port (0: any free port).
x11_write_settings() {
  printf '[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=%s\r\n[MAX]\r\nMAX_PLAYERS=16\r\nMAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\nMAX_POINTS=10000\r\n' \
    "$2" >"$1/Data.ini"
}
