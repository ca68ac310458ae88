#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus on which no Secret Service
# runs or can be started (the bus knows no services to activate).
set -euo pipefail
root=$(mktemp -d /tmp/ravelo-nosecrets.XXXXXX)
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
cat >"$root/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
unset DISPLAY
set +e
dbus-run-session --config-file="$root/bus.conf" -- "$@"
rc=$?
set -e
exit $rc
