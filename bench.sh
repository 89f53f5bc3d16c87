#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in Release in build-bench/ (preset "bench"), and
# runs them: each measure beside its floor in one run, then the ratios. Not part of the tests.
# Arguments go to the benchmark program, e.g. ./bench.sh --benchmark_filter=Extract --benchmark_repetitions=9
#
# The images, the extracted files and the temporary files lie in MORVAK_BENCH_DIR: by default a
# memory file system (/dev/shm) where there is one, so that the ratios show what this program adds
# to the floor rather than how busy the disk is. MORVAK_BENCH_DIR=/tmp ./bench.sh measures on disk.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps run test
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)"
if [ -z "${MORVAK_BENCH_DIR:-}" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then MORVAK_BENCH_DIR=/dev/shm; else MORVAK_BENCH_DIR=${TMPDIR:-/tmp}; fi
fi
export TMPDIR=$MORVAK_BENCH_DIR
export QT_QPA_PLATFORM=offscreen
# Repetitions in random order, so that a slow moment of a shared machine does not fall on one side
# of a ratio only; the ratios use the medians.
exec build-bench/bench/morvak_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true "$@"
