#!/usr/bin/env bash
# Sets up, builds the plug-in and installs it where Linux hosts look: the VST3 bundle into ~/.vst3,
# the LV2 bundle into ~/.lv2, Tolvarine.clap into ~/.clap. (For a system-wide install use the
# packages: scripts/package.sh.)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

bash scripts/build.sh Tolvarine_VST3 Tolvarine_LV2 Tolvarine_CLAP

# <format folder> <bundle name> <destination folder>; a bundle is a folder, or one file (CLAP).
install_bundle() {
  local src="$build_dir/Tolvarine_artefacts/RelWithDebInfo/$1/$2"
  [[ -e $src ]] || src=$(find "$build_dir/Tolvarine_artefacts" -maxdepth 3 -name "$2" | head -n 1)
  [[ -n $src && -e $src ]] || { echo "install: $2 was not built" >&2; exit 1; }
  mkdir -p "$3"
  rm -rf "${3:?}/$2"
  cp -R "$src" "$3/$2"
  echo "Installed: $3/$2"
}
install_bundle VST3 Tolvarine.vst3 "$HOME/.vst3"
install_bundle LV2 Tolvarine.lv2 "$HOME/.lv2"
install_bundle CLAP Tolvarine.clap "$HOME/.clap"
