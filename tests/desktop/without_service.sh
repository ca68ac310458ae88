#!/usr/bin/env bash
# Runs the notifier tests that need a session bus without the recording
# notification service: first with no service at all, then with one that
# never answers.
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

export RAVELO_TEST_SILENT_LOG="$work/silent.log"
: > "$RAVELO_TEST_SILENT_LOG"
dbus-run-session -- bash -c '
  /usr/bin/python3 "$1" "$RAVELO_TEST_SILENT_LOG" & service=$!
  trap "kill $service 2>/dev/null || true" EXIT
  timeout 10 gdbus wait --session org.freedesktop.Notifications
  "$2" --gtest_filter="NotifierWithSilentService.*"
' bash "$here/silent_notify_service.py" "$binary"
