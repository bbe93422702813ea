#!/usr/bin/env bash
# tolvarine-render on the demo loop at three settings, as 32-bit float WAV files, against the
# SHA-256 sums in demo-loop.sha256: the same bits on every machine (x86-64 in the default build,
# ARM64 under qemu-aarch64 in the arm64 stage). The demo loop itself is checked first, so that a
# difference in the synthesis is not taken for one in the plug-in.
#
#   check_render_bits.sh RUNNER TOLVARINE-RENDER VST3 SUMS     (RUNNER: "" natively, or qemu-aarch64)
#   check_render_bits.sh --print ...                           # prints the sums instead, for SUMS
set -euo pipefail
print=0
[[ $1 == --print ]] && { print=1; shift; }
runner=$1 render=$2 vst3=$3 sums=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarine-render-bits.XXXXXX")
trap 'rm -rf "$work"' EXIT
run() { if [[ -n $runner ]]; then "$runner" "$@"; else "$@"; fi; }

# name and settings of each render
settings=(
  "defaults.wav|"
  "depth1-snap1.wav|--depth 1 --snap 1"
  "depth0.75-snap0.2-block97.wav|--depth 0.75 --snap 0.2 --block 97"
)
run "$render" --make-demo "$work/demo-loop.wav" >/dev/null
for s in "${settings[@]}"; do
  name=${s%%|*}
  read -r -a options <<<"${s#*|}"
  run "$render" --plugin "$vst3" --bits 32 "${options[@]}" "$work/demo-loop.wav" "$work/$name" >/dev/null
done
(cd "$work" && sha256sum demo-loop.wav "${settings[@]%%|*}") >"$work/got"
if ((print)); then
  cat "$work/got"
  exit 0
fi
if ! diff <(sort -k2 "$sums") <(sort -k2 "$work/got"); then
  echo "render bits: other bits than in $sums (above: < expected, > this machine's)" >&2
  exit 1
fi
echo "render bits: the demo loop and its three renders are the same bits as in $(basename "$sums")"
