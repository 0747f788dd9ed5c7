#!/usr/bin/env bash
# Runs a build tree's tests with the window tests beside the others: every
# test that works the processor takes one of the machine's cores (resource
# "cores", counted in halves, see tests/CMakeLists.txt) and no
# more run than there are cores; a test that waits on a sound server takes
# half a core; the window tests, which mostly wait on their virtual display,
# take none and run in the room left beside them, four displays at most
# (resource "displays").
#
#   scripts/ctest_cores.sh BUILD_DIR [CTEST ARGUMENTS...]
#
# CTEST_PARALLEL_LEVEL, where set, is the number of cores to use.
set -euo pipefail
build="$1"; shift
cores="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
spec="$(cd "$build" && pwd)/ctest_cores.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}], "displays": [{"id": "0", "slots": 4}]}]}\n' \
    "$((cores * 2))" >"$spec"
# As many as the resources let run: two waiting tests a core, four displays.
ctest --test-dir "$build" --resource-spec-file "$spec" -j "$((cores * 2 + 4))" "$@"
