#!/usr/bin/env bash
# Installs what is missing, builds MORVAK (Release) and opens its window.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target MORVAK -j"$(nproc)"
exec build/MORVAK
