#!/usr/bin/env bash
# Installs what Ravelo needs, builds it and runs every test: the unit tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzz run,
# then the whole suite (unit, desktop, page and end-to-end) on the release
# build. The output ends with CTest's summary of that last run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)

step="starting"
trap 'rc=$?; echo "test.sh: step \"$step\" failed ($rc) at line $LINENO: $BASH_COMMAND" >&2; exit $rc' ERR

step="installing packages"
bash scripts/install-deps.sh --test

echo "== formatting"
step="formatting"
bash scripts/check-format.sh

# The three build folders share page/node_modules; the build's npm steps take
# a lock of their own, so they never install or build the page at once.
echo "== unit tests under ASan + UBSan"
step="configuring build-asan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRAVELO_SANITIZE=ON -DRAVELO_TESTS=ON
step="building build-asan"
cmake --build build-asan -j "$jobs"
step="unit tests under ASan + UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --no-tests=error --output-on-failure -j "$jobs"

echo "== fuzz smoke"
step="configuring build-fuzz"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVELO_FUZZ=ON -DRAVELO_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
step="building build-fuzz"
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
step="fuzz smoke"
bash tests/fuzz/run-fuzzers.sh build-fuzz "${RAVELO_FUZZ_SECONDS:-30}"

echo "== full suite"
# build/ may have been configured by run.sh, without the tests.
step="configuring build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVELO_TESTS=ON
step="building build"
cmake --build build -j "$jobs"
# Each desktop session of the whole program counts as two of these slots
# (their PROCESSORS property): on 8 cores four run at once beside the lighter
# tests, on 2 cores one at a time.
step="full suite"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs" --timeout 600
