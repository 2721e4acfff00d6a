#!/usr/bin/env bash
# Runs the tests of one build tree through CTest: scripts/ctest.sh <build dir> [ctest arguments].
# Most tests spend their time waiting (for a simulator, a time-out, a page to draw), not on a core:
# four at a time per core keep the cores busy, and a suite ends in a third of the time it takes
# with one per core. VYX_TEST_JOBS sets another number.
set -euo pipefail
dir=$1
shift
cd "$dir"
exec ctest --output-on-failure -j "${VYX_TEST_JOBS:-$((4 * $(nproc)))}" "$@"
