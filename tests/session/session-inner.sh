#!/usr/bin/env bash
# Second half of desktop-session.sh, run inside the private D-Bus session.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/session-common.sh"
root=$RAVELO_TEST_SESSION_DIR
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# An empty password fails; any fixed one serves a throw-away keyring.
session_step="unlocking the keyring"
session_logs+=("$root/keyring.log")
eval "$(printf 'ravelo-test' | gnome-keyring-daemon --unlock --components=secrets 2>"$root/keyring.log")"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

session_step="starting the notification recorder"
session_logs+=("$root/notify-recorder.log")
/usr/bin/python3 "$here/notify_recorder.py" "$RAVELO_TEST_NOTIFY_LOG" >"$root/notify-recorder.log" 2>&1 &
notify_pid=$!
pids+=("$notify_pid")
wait_for "the notification recorder on the bus" on_bus "$notify_pid" notify_recorder.py \
  org.freedesktop.Notifications

if [ "${RAVELO_SESSION_WANT_ATSPI:-0}" = 1 ]; then
  session_step="starting the accessibility bus"
  session_logs+=("$root/at-spi.log")
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$root/at-spi.log" 2>&1 &
  atspi_pid=$!
  pids+=("$atspi_pid")
  wait_for "the accessibility bus" on_bus "$atspi_pid" at-spi-bus-launcher org.a11y.Bus
fi

if [ "${RAVELO_SESSION_WANT_TRAY:-0}" = 1 ]; then
  session_step="starting trayer"
  session_logs+=("$root/trayer.log")
  trayer --edge top --align right --widthtype pixel --width 200 --height 32 >"$root/trayer.log" 2>&1 &
  trayer_pid=$!
  pids+=("$trayer_pid")
  wait_for "trayer's window" trayer_shown
fi

session_step="running $*"
rc=0
"$@" || rc=$?
[ "$rc" = 0 ] || show_session_logs
exit $rc
