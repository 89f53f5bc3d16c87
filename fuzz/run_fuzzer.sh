#!/usr/bin/env bash
# One bounded, repeatable fuzz run: a fixed seed and a fixed number of runs,
# starting from the seed corpus. New inputs go to a working corpus of this
# run only, so the next run starts from the same seeds again; a crash is
# kept under artifacts/ in the work folder, and libFuzzer's exit status
# fails the test.
# Usage: run_fuzzer.sh FUZZER SEED-FOLDER WORK-FOLDER RUNS [LIBFUZZER-OPTION...]
set -euo pipefail
fuzzer=$1
seeds=$2
work=$3
runs=$4
shift 4
# Every run writes and removes a few hundred small files: a folder in memory
# is much faster than a disk, when the host has one. It is named after the
# work folder, so that a repeated run uses the same paths.
tmp=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp=/dev/shm; fi
export MORVAK_FUZZ_FOLDER="$tmp/morvak-fuzz-$(printf '%s' "$work" | md5sum | cut -c1-16)"
trap 'rm -rf "$MORVAK_FUZZ_FOLDER"' EXIT
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
# What else makes one run differ from the next: the addresses that the
# comparisons see (fixed with address randomisation off, where the host
# allows it) and re-reading the corpus folder once a second (off).
fixed=()
if setarch -R true 2>/dev/null; then fixed=(setarch -R); fi
"${fixed[@]}" "$fuzzer" -seed=1 -runs="$runs" -reload=0 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$seeds"
