#!/usr/bin/env bash
# Runs each libFuzzer target of BUILD_DIR for about SECONDS seconds, starting
# from the seed corpus. Fails when any of them finds a crash, a failed check
# or a time-out; the input that did it is kept under BUILD_DIR/fuzz-work.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [SECONDS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
seconds=${2:-30}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work="$build/fuzz-work"
mkdir -p "$work/artifacts"

status=0
for name in read_app_config read_new_config_arg parse_json_document; do
  case $name in
    parse_json_document) seeds="$here/corpus-response" dict="$here/response.dict" ;;
    *) seeds="$here/corpus" dict="$here/config.dict" ;;
  esac
  bin="$build/fuzz_$name"
  if [ ! -x "$bin" ]; then
    echo "fuzz_$name: not built ($bin)" >&2
    status=1
    continue
  fi
  corpus="$work/corpus-$name"
  mkdir -p "$corpus"
  log="$work/$name.log"
  echo "fuzz_$name: ${seconds}s"
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -dict="$dict" -artifact_prefix="$work/artifacts/$name-" \
      -print_final_stats=1 "$corpus" "$seeds" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$log" | tail -n 2 || true
  else
    echo "fuzz_$name FAILED; the end of its log ($log):" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
