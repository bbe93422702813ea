#!/usr/bin/env bash
# Sets up (packages + JUCE), configures and builds. Extra arguments are build targets.
#   scripts/build.sh                  # everything, in build/
#   scripts/build.sh Tolvarine_VST3   # just the plug-in
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

juce=$(juce_dir)
cmake --preset "$preset" -B "$build_dir" -DTOLVARINE_JUCE_DIR="$juce" >/dev/null
if (($#)); then
  cmake --build "$build_dir" --target "$@"
else
  cmake --build "$build_dir"
fi
