# Sourced by the test session scripts: a private home and a private Xvfb.

# Gives the session its own HOME, XDG folders, runtime folder (mode 700) and
# notification log, all under $1.
make_session_home() {
  local root=$1
  export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache" \
         XDG_DATA_HOME="$root/home/.local/share" XDG_RUNTIME_DIR="$root/run"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export RAVELO_TEST_SESSION_DIR="$root"
  export RAVELO_TEST_NOTIFY_LOG="$root/notifications.jsonl"
  : > "$RAVELO_TEST_NOTIFY_LOG"
}

# Starts Xvfb on a free display and waits until it answers; sets xvfb_pid
# and xvfb_display (":N"). $1 is the session folder.
start_xvfb() {
  local root=$1
  exec 3>"$root/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$root/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 1 100); do
    [ -s "$root/display" ] && break
    sleep 0.05
  done
  xvfb_display=":$(head -n1 "$root/display")"
  for _ in $(seq 1 100); do
    DISPLAY=$xvfb_display xdpyinfo >/dev/null 2>&1 && break
    sleep 0.05
  done
}
