#!/usr/bin/env bash
# The signal path built from its sources as a user might build it: other compilers, -march=native,
# each compiler's own default for contraction (no -ffp-contract=off: the headers must hold the line
# themselves). Each build must give the bits of the project's own build (the digest of
# SignalPathDigest.cpp) and hold no fused multiply-add.
#
#   check_signal_path_build.sh REFERENCE RUNNER OBJDUMP SOURCE_DIR "SOURCES" "COMPILER FLAGS..." ...
#
# REFERENCE is the build's signal_path_digest; RUNNER runs a program for the target ("" natively,
# qemu-aarch64 for a cross build); SOURCES are the signal path's .cpp files (relative to SOURCE_DIR).
set -euo pipefail
reference=$1 runner=$2 objdump=$3 src=$4 sources=$5
shift 5
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarine-flags.XXXXXX")
trap 'rm -rf "$work"' EXIT
run() { if [[ -n $runner ]]; then "$runner" "$@"; else "$@"; fi; }

want=$(run "$reference")
echo "the build:        $want"
status=0
n=0
for flavour in "$@"; do
  n=$((n + 1))
  read -r -a command <<<"$flavour"
  dir="$work/$n"
  mkdir -p "$dir"
  objects=()
  for f in $sources tests/dsp/SignalPathDigest.cpp; do
    o="$dir/$(basename "$f").o"
    "${command[@]}" -std=c++20 -I"$src/src/dsp" -I"$src/tests" -c "$src/$f" -o "$o" 2>"$dir/errors" \
      || { echo "$flavour: $f does not build:"; head -n 20 "$dir/errors"; status=1; continue 2; }
    objects+=("$o")
  done
  "${command[@]}" "${objects[@]}" -o "$dir/digest" 2>"$dir/errors" \
    || { echo "$flavour: does not link:"; head -n 20 "$dir/errors"; status=1; continue; }
  got=$(run "$dir/digest")
  echo "$flavour: $got"
  [[ $got == "$want" ]] || { echo "$flavour: other bits than the build's"; status=1; }
  # The signal path's own objects, not the digest program's.
  dsp_objects=("${objects[@]:0:${#objects[@]}-1}")
  cmake -DOBJDUMP="$objdump" -DFILES="$(IFS=';'; echo "${dsp_objects[*]}")" \
        -P "$src/tests/compiler/NoFusedMultiplyAdd.cmake" || status=1
done
exit $status
