#!/usr/bin/env bash
# Sets up, builds the plug-in and installs it where Linux VST3 hosts look (~/.vst3).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh Tolvarine_VST3
build_dir="${TOLVARINE_BUILD_DIR:-build}"
src="$build_dir/Tolvarine_artefacts/RelWithDebInfo/VST3/Tolvarine.vst3"
[[ -d $src ]] || src=$(find "$build_dir/Tolvarine_artefacts" -maxdepth 3 -name Tolvarine.vst3 -type d | head -n 1)
dest="$HOME/.vst3/Tolvarine.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$dest"
cp -R "$src" "$dest"
echo "Installed: $dest"
