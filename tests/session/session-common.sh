# Sourced by the test session scripts: a private home and a private Xvfb, and
# how they say what went wrong.

# How long a session waits for one of its parts to come up. Parts come up in
# well under a second on a quiet machine; a busy one can take many.
session_wait=$((60 * ${RAVELO_TEST_WAIT_SCALE:-1}))

# Logs whose tails a failure prints, and the name of the step that failed.
session_logs=()
session_step="starting"

# Prints the tails of the session's logs, to stderr.
show_session_logs() {
  local log
  for log in "${session_logs[@]}"; do
    [ -s "$log" ] || continue
    echo "--- last lines of $log:" >&2
    tail -n 30 "$log" >&2
  done
}

# Fails the session: says what failed and shows the logs.
session_fail() {
  echo "test session ($session_step): $*" >&2
  show_session_logs
  exit 1
}

# Under set -e a failing command would end the script without a word.
on_session_error() {
  local rc=$? line=$1 command=$2
  echo "test session ($session_step): '$command' failed with $rc at line $line" >&2
  show_session_logs
  exit "$rc"
}
set -o errtrace
trap 'on_session_error "$LINENO" "$BASH_COMMAND"' ERR

# Polls `command...` until it succeeds, for at most $session_wait seconds;
# fails the session naming `what` when it never does.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + session_wait))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || session_fail "$what did not happen within $session_wait s"
    sleep 0.05
  done
}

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

# Whether the process is still there; fails the session, naming it, when not.
still_running() {
  local pid=$1 name=$2
  kill -0 "$pid" 2>/dev/null || session_fail "$name ended"
}

# Starts Xvfb on a free display and waits until it answers; sets xvfb_pid
# and xvfb_display (":N"). $1 is the session folder.
start_xvfb() {
  local root=$1
  session_step="starting Xvfb"
  session_logs+=("$root/xvfb.log")
  exec 3>"$root/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$root/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  wait_for "Xvfb naming its display" xvfb_named "$root"
  xvfb_display=":$(head -n1 "$root/display")"
  wait_for "Xvfb answering on $xvfb_display" xvfb_answers
}

xvfb_named() {
  still_running "$xvfb_pid" Xvfb
  [ -s "$1/display" ]
}

xvfb_answers() {
  still_running "$xvfb_pid" Xvfb
  DISPLAY=$xvfb_display xdpyinfo >/dev/null 2>&1
}

# Whether the name is on the session bus, failing when its owner has ended.
on_bus() {
  local pid=$1 name=$2 bus_name=$3
  still_running "$pid" "$name"
  gdbus wait --session --timeout 1 "$bus_name" >/dev/null 2>&1
}

trayer_shown() {
  still_running "$trayer_pid" trayer
  xdotool search --classname trayer >/dev/null 2>&1
}
