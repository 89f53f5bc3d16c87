#!/usr/bin/env bash
# Installs what is missing, builds MORVAK and its tests, and runs the whole suite through ctest;
# then builds the suite again with the sanitizers and the fuzz targets, and runs all of that too.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
# Window tests run without a display; the real-window smoke test starts its own X server.
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$jobs"

# The same suite under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, built
# with clang, and the libFuzzer targets: a seed corpus made by the tests, then a bounded run of
# each target with a fixed seed. Any report fails its test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DMORVAK_FUZZ=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
