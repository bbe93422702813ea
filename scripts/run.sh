#!/usr/bin/env bash
# From nothing to something to listen to: sets up, builds and installs the plug-in into ~/.vst3,
# ~/.lv2 and ~/.clap, builds tolvarine-render, synthesises a short drum loop of our own, and renders it
# through the installed VST3 plug-in at the default settings and at Depth 1 / Snap 1, with a
# picture of each.
#
#   scripts/run.sh              # results in out/ (override with TOLVARINE_OUT_DIR)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

bash scripts/install.sh
bash scripts/build.sh tolvarine-render

render="$(cd "$build_dir" && pwd)/tools/render/tolvarine-render"
[[ -x $render ]] || { echo "run: $render was not built" >&2; exit 1; }
plugin="$HOME/.vst3/Tolvarine.vst3"
out="${TOLVARINE_OUT_DIR:-out}"
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The files are ours to replace on every run.
"$render" --make-demo "$out/demo-loop.wav" --force
"$render" --plugin "$plugin" --force --plot "$out/demo-default.png" \
  "$out/demo-loop.wav" "$out/demo-default.wav"
"$render" --plugin "$plugin" --force --depth 1 --snap 1 --plot "$out/demo-depth1-snap1.png" \
  "$out/demo-loop.wav" "$out/demo-depth1-snap1.wav"

cat <<DONE

Demo loop (input):        $out/demo-loop.wav
Default settings:         $out/demo-default.wav
                          $out/demo-default.png
Depth 1, Snap 1:          $out/demo-depth1-snap1.wav
                          $out/demo-depth1-snap1.png
Render your own files:    $render --help
DONE
