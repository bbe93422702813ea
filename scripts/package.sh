#!/usr/bin/env bash
# Sets up, builds and makes the release packages with CPack (cmake/Packaging.cmake):
#   dist/tolvarine_<version>_amd64.deb              install: sudo apt-get install ./dist/tolvarine_<version>_amd64.deb
#   dist/tolvarine-<version>-linux-x86_64.tar.gz   the same files under one folder
#
#   scripts/package.sh            # packages in dist/ (override with TOLVARINE_DIST_DIR)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

dist="${TOLVARINE_DIST_DIR:-dist}"

# What the packages hold; nothing else needs to be built.
bash scripts/build.sh Tolvarine_VST3 Tolvarine_LV2 tolvarine-render-package

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
staging=$(mktemp -d "$dist/.cpack.XXXXXX")
trap 'rm -rf "$staging"' EXIT
cpack --config "$build_dir/CPackConfig.cmake" -B "$staging" >"$staging/cpack.log" 2>&1 \
  || { cat "$staging/cpack.log" >&2; echo "package: cpack failed" >&2; exit 1; }

made=()
for f in "$staging"/*.deb "$staging"/*.tar.gz; do
  [[ -f $f ]] || continue
  mv -f "$f" "$dist/"
  made+=("$dist/$(basename "$f")")
done
((${#made[@]} == 2)) || { cat "$staging/cpack.log" >&2; echo "package: expected a .deb and a .tar.gz" >&2; exit 1; }
printf '%s\n' "${made[@]}"
