#!/usr/bin/env bash
# Installs what is missing, builds MORVAK in build/ (preset "test", which makes the package's files)
# and makes the Debian package build/morvak_<version>_<architecture>.deb from it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps run test
cmake --preset test >/dev/null
cmake --build --preset test -j"$(nproc)"
(cd build && cpack -G DEB)
