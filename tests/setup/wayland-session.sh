#!/usr/bin/env bash
# Runs a command inside a private Wayland session: weston with XWayland, WAYLAND_DISPLAY and DISPLAY both set and GDK_BACKEND unset, as in
# a user's Wayland desktop; then the same D-Bus session, keyring, notification
# recorder, accessibility bus and trayer (on XWayland) as the X11 test session.
# Usage: wayland-session.sh command [args...]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
session=$(cd "$here/../session" && pwd)
[ $# -gt 0 ] || { echo "usage: $0 command..." >&2; exit 2; }

. "$session/session-common.sh"
root=$(mktemp -d /tmp/ravelo-wayland.XXXXXX)
make_session_home "$root"
unset DBUS_SESSION_BUS_ADDRESS GDK_BACKEND NO_AT_BRIDGE DISPLAY
export WEBKIT_DISABLE_COMPOSITING_MODE=1

weston_pid="" xvfb_pid=""
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

# weston's headless output has no pointer, and XWayland crashes on the first
# XTest pointer motion without one; nested in Xvfb, weston's seat has both a
# pointer and a keyboard. Xvfb also shows what weston draws.
start_xvfb "$root"
export RAVELO_TEST_HOST_DISPLAY=$xvfb_display

session_step="starting weston"
session_logs+=("$root/weston.log" "$root/weston.out")
DISPLAY=$RAVELO_TEST_HOST_DISPLAY weston --backend=x11-backend.so --use-pixman --xwayland \
  --socket=wayland-ravelo --idle-time=0 --width=1280 --height=800 \
  --log="$root/weston.log" >"$root/weston.out" 2>&1 &
weston_pid=$!

# The display XWayland listens on, once weston has written it to its log
# (which it may not even have made yet).
xwayland_display() {
  sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$root/weston.log" 2>/dev/null | head -n1
}
xwayland_named() {
  still_running "$weston_pid" weston
  [ -n "$(xwayland_display)" ]
}
wayland_socket() {
  still_running "$weston_pid" weston
  [ -S "$XDG_RUNTIME_DIR/wayland-ravelo" ]
}
wait_for "weston's Wayland socket" wayland_socket
wait_for "weston starting XWayland" xwayland_named
display=$(xwayland_display)
export WAYLAND_DISPLAY=wayland-ravelo DISPLAY=$display

# XWayland starts on the first X connection.
session_step="starting XWayland"
xwayland_answers() {
  still_running "$weston_pid" weston
  xdpyinfo >/dev/null 2>&1
}
wait_for "XWayland answering on $display" xwayland_answers

export RAVELO_SESSION_WANT_TRAY=1 RAVELO_SESSION_WANT_ATSPI=1
session_step="running $*"
rc=0
dbus-run-session -- bash "$session/session-inner.sh" "$@" || rc=$?
[ "$rc" = 0 ] || show_session_logs
exit $rc
