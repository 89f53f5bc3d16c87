#!/usr/bin/env bash
# Installs what building, running and installing need (scripts/deps-run.txt), builds the programs
# and what `cmake --install build` installs with them, without the tests (preset "run", in build/),
# and opens MORVAK's window. build/ is the test preset's folder too,
# with the same compile flags, so switching between ./run.sh and ./test.sh rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps run
cmake --preset run >/dev/null
cmake --build --preset run -j"$(nproc)"
exec build/MORVAK
