#!/usr/bin/env bash
# Installs what is missing, builds MORVAK in build/ and makes the Debian package
# build/morvak_<version>_<architecture>.deb from it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
(cd build && cpack -G DEB)
