#!/usr/bin/env bash
# Sets up, builds everything and runs the whole test suite (ctest prints the summary).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
build_dir="${TOLVARINE_BUILD_DIR:-build}"
preset="${TOLVARINE_PRESET:-default}"

# Editor and look tests need a display; give them a virtual one when there is none.
if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset "$preset" --test-dir "$build_dir" "$@"
fi
exec ctest --preset "$preset" --test-dir "$build_dir" "$@"
