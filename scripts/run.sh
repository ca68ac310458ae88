#!/usr/bin/env bash
# Installs what Ravelo needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh
# The configuration of scripts/test.sh, whose build/ keeps its tests, so that
# ctest still finds them there; a new build/ gets none, since the packages
# the tests need may be missing.
tests=OFF
if grep -qs '^RAVELO_TESTS:BOOL=ON$' build/CMakeCache.txt; then tests=ON; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVELO_TESTS=$tests >/dev/null
cmake --build build --target ravelo
exec ./build/ravelo
