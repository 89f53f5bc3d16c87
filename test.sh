#!/usr/bin/env bash
# Installs what is missing, builds MORVAK and its tests, and runs the whole suite through ctest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
# Window tests run without a display; the real-window smoke test starts its own X server.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$jobs"
