#!/usr/bin/env bash
# Sets up, builds and makes the release packages with CPack (cmake/Packaging.cmake), for this
# machine's architecture (amd64), for 64-bit ARM (arm64, cross-built: preset arm64), or both:
#   dist/tolvarine_<version>_amd64.deb               install: sudo apt-get install ./dist/tolvarine_<version>_amd64.deb
#   dist/tolvarine-<version>-linux-x86_64.tar.gz    the same files under one folder
#   dist/tolvarine_<version>_arm64.deb
#   dist/tolvarine-<version>-linux-aarch64.tar.gz
#
#   scripts/package.sh [amd64|arm64|all]    # default amd64; packages in dist/ (TOLVARINE_DIST_DIR)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

architectures=${1:-amd64}
[[ $architectures == all ]] && architectures="amd64 arm64"
dist="${TOLVARINE_DIST_DIR:-dist}"
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)

# What the packages hold; nothing else needs to be built.
targets=(Tolvarine_VST3 Tolvarine_LV2 tolvarine-render-package)

made=()
for arch in $architectures; do
  case $arch in
    amd64)
      bash scripts/build.sh "${targets[@]}"
      dir=$build_dir ;;
    arm64)
      bash scripts/setup.sh arm64 >/dev/null
      juce=$(juce_dir)
      cmake --preset arm64 -DTOLVARINE_JUCE_DIR="$juce" >/dev/null
      cmake --build build-arm64 --target "${targets[@]}"
      dir=build-arm64 ;;
    *) echo "package: unknown architecture '$arch' (amd64, arm64 or all)" >&2; exit 2 ;;
  esac
  staging=$(mktemp -d "$dist/.cpack.XXXXXX")
  trap 'rm -rf "$staging"' EXIT
  cpack --config "$dir/CPackConfig.cmake" -B "$staging" >"$staging/cpack.log" 2>&1 \
    || { cat "$staging/cpack.log" >&2; echo "package: cpack failed" >&2; exit 1; }
  n=0
  for f in "$staging"/*.deb "$staging"/*.tar.gz; do
    [[ -f $f ]] || continue
    mv -f "$f" "$dist/"
    made+=("$dist/$(basename "$f")")
    n=$((n + 1))
  done
  ((n == 2)) || { cat "$staging/cpack.log" >&2; echo "package: expected a .deb and a .tar.gz for $arch" >&2; exit 1; }
  rm -rf "$staging"
done
printf '%s\n' "${made[@]}"
