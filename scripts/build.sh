#!/usr/bin/env bash
# Configures and builds into build/ (or $VYX_BUILD_DIR); extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${VYX_BUILD_DIR:-build}
jobs=${VYX_JOBS:-$(nproc)}
# VYX_ENGINE=webkit|webengine picks the page's engine; CMake's default is webkit where found.
engine=()
[[ -n "${VYX_ENGINE:-}" ]] && engine=(-DVYX_ENGINE="$VYX_ENGINE")
if [[ ! -f "$dir/CMakeCache.txt" || $# -gt 0 ]]; then
  cmake -S . -B "$dir" "${engine[@]}" "$@" >/dev/null
fi
cmake --build "$dir" -j "$jobs"
