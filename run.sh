#!/usr/bin/env bash
# Installs what building and running need (scripts/deps-run.txt), builds the programs without the
# tests (preset "run", in build/) and opens MORVAK's window. build/ is the test preset's folder too,
# with the same compile flags, so switching between ./run.sh and ./test.sh rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps run
cmake --preset run >/dev/null
cmake --build --preset run -j"$(nproc)"
exec build/MORVAK
