#!/usr/bin/env bash
# Runs the notifier tests that need a session bus without the recording
# notification service of the test session: with no service at all, with
# one that never answers, and with one that reads markup in bodies.
# Usage: without_service.sh <desktop_tests binary>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
binary=$1
work=$(mktemp -d /tmp/ravelo-notify.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_RUNTIME_DIR="$work/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- "$binary" --gtest_filter='NotifierWithoutService.*'

# with_service <mode> <gtest filter>: the test service in that mode, its log
# in RAVELO_TEST_SERVICE_LOG.
with_service() {
  export RAVELO_TEST_SERVICE_LOG="$work/$1.log"
  : > "$RAVELO_TEST_SERVICE_LOG"
  dbus-run-session -- bash -c '
    /usr/bin/python3 "$1" "$2" "$RAVELO_TEST_SERVICE_LOG" & service=$!
    trap "kill $service 2>/dev/null || true" EXIT
    timeout 10 gdbus wait --session org.freedesktop.Notifications
    "$3" --gtest_filter="$4"
  ' bash "$here/notify_service.py" "$1" "$binary" "$2"
}
with_service silent 'NotifierWithSilentService.*'
with_service markup 'NotifierWithMarkupService.*'
