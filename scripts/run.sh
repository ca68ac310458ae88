#!/usr/bin/env bash
# Installs what Ravelo needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAVELO_TESTS=OFF >/dev/null
cmake --build build --target ravelo
exec ./build/ravelo
