#!/usr/bin/env bash
# Second half of desktop-session.sh, run inside the private D-Bus session.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# An empty password fails; any fixed one serves a throw-away keyring.
eval "$(printf 'ravelo-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

/usr/bin/python3 "$here/notify_recorder.py" "$RAVELO_TEST_NOTIFY_LOG" &
pids+=($!)
timeout 10 gdbus wait --session org.freedesktop.Notifications

if [ "${RAVELO_SESSION_WANT_ATSPI:-0}" = 1 ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  pids+=($!)
  timeout 10 gdbus wait --session org.a11y.Bus || true
fi

if [ "${RAVELO_SESSION_WANT_TRAY:-0}" = 1 ]; then
  trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    xdotool search --classname trayer >/dev/null 2>&1 && break
    sleep 0.05
  done
fi

set +e
"$@"
rc=$?
set -e
exit $rc
