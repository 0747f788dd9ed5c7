#!/usr/bin/env bash
# Runs a build tree's tests with the window tests beside the others: every
# test that works the processor takes one of the machine's cores (resource
# "cores", see tests/CMakeLists.txt) and no more run than there are cores;
# the window tests, which mostly wait on their virtual display, take none
# and run in the room left beside them, two at a time (resource "displays";
# one at a time under a sanitizer).
#
#   scripts/ctest_cores.sh BUILD_DIR [CTEST ARGUMENTS...]
#
# CTEST_PARALLEL_LEVEL, where set, is the number of cores to use.
set -euo pipefail
build="$1"; shift
cores="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
spec="$(cd "$build" && pwd)/ctest_cores.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}], "displays": [{"id": "0", "slots": 2}]}]}\n' \
    "$cores" >"$spec"
ctest --test-dir "$build" --resource-spec-file "$spec" -j "$((cores + 2))" "$@"
