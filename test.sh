#!/usr/bin/env bash
# Installs what is missing (scripts/deps-run.txt and scripts/deps-test.txt), builds the programs and
# their tests (preset "test", in build/) and runs the whole suite through ctest; then builds the
# suite again with the sanitizers and the fuzz targets (preset "sanitize", in build-sanitize/), and
# runs all of that too. Warnings are errors in both builds.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps run test
jobs=$(nproc)
cmake --preset test >/dev/null
cmake --build --preset test -j"$jobs"
# Window tests run on the offscreen platform (set by the preset); the real-window smoke test starts
# its own X server.
ctest --preset test -j"$jobs"

# The same suite under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, built
# with clang, and the libFuzzer targets: a seed corpus made by the tests, then a bounded run of
# each target with a fixed seed. Any report fails its test.
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$jobs"
ctest --preset sanitize -j"$jobs"
