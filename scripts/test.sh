#!/usr/bin/env bash
# Installs what Ravelo needs, builds it and runs every test: the unit tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded fuzz run,
# then the whole suite (unit, desktop, page and end-to-end) on the release
# build. The output ends with CTest's summary of that last run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)

bash scripts/install-deps.sh --test

echo "== formatting"
bash scripts/check-format.sh

echo "== unit tests under ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRAVELO_SANITIZE=ON -DRAVELO_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --no-tests=error --output-on-failure -j "$jobs"

echo "== fuzz smoke"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVELO_FUZZ=ON -DRAVELO_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
bash tests/fuzz/run-fuzzers.sh build-fuzz "${RAVELO_FUZZ_SECONDS:-30}"

echo "== full suite"
# build/ may have been configured by run.sh, without the tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVELO_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs" --timeout 600
