#!/usr/bin/env bash
# Sets up (packages + JUCE), configures and builds. Extra arguments are build targets.
#   scripts/build.sh                  # everything, in build/
#   scripts/build.sh Tolvarine_VST3   # just the plug-in
set -euo pipefail
cd "$(dirname "$0")/.."

juce_dir=$(bash scripts/setup.sh | tail -n 1)
# Build folders share what they compile alike through ccache (see scripts/test.sh).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
build_dir="${TOLVARINE_BUILD_DIR:-build}"
preset="${TOLVARINE_PRESET:-default}"

cmake --preset "$preset" -B "$build_dir" -DTOLVARINE_JUCE_DIR="$juce_dir" >/dev/null
if (($#)); then
  cmake --build "$build_dir" --target "$@"
else
  cmake --build "$build_dir"
fi
