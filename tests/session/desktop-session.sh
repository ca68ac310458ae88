#!/usr/bin/env bash
# Runs a command inside a private desktop session made for tests:
#   - its own HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR
#   - Xvfb on a free display (DISPLAY)
#   - a private D-Bus session with gnome-keyring unlocked for the Secret Service
#   - a notification service that records every notification as a JSON line
#     in $RAVELO_TEST_NOTIFY_LOG
#   - with --tray: trayer, an XEmbed system tray
#   - with --atspi: the accessibility bus, so pages can be driven over AT-SPI
# Usage: desktop-session.sh [--tray] [--atspi] [--] command [args...]
# The session is torn down when the command ends; its exit code is returned.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
want_tray=0
want_atspi=0
while [ $# -gt 0 ]; do
  case "$1" in
    --tray) want_tray=1; shift ;;
    --atspi) want_atspi=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--tray] [--atspi] [--] command..." >&2; exit 2; }

. "$here/session-common.sh"
root=$(mktemp -d /tmp/ravelo-session.XXXXXX)
make_session_home "$root"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
[ "$want_atspi" = 1 ] && unset NO_AT_BRIDGE

xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

start_xvfb "$root"
export DISPLAY=$xvfb_display

export RAVELO_SESSION_WANT_TRAY=$want_tray RAVELO_SESSION_WANT_ATSPI=$want_atspi
session_step="running $*"
rc=0
dbus-run-session -- bash "$here/session-inner.sh" "$@" || rc=$?
[ "$rc" = 0 ] || show_session_logs
exit $rc
