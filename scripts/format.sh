#!/usr/bin/env bash
# Formats the project's own C++ with the one clang-format it follows (.clang-format), Debian's
# clang-format-16 (the version is set in scripts/lib/common.sh; others break lines differently).
#
#   scripts/format.sh           # rewrite every file that drifts
#   scripts/format.sh --check   # change nothing; name each file that drifts, exit 1 if any
#
# Generated files are left out (the math tables are written by tools/mathtables).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

command -v "$clang_format" >/dev/null \
  || { echo "format: $clang_format is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' '*.mm' ':!:src/dsp/DspMathTables.h')

if [[ ${1:-} != --check ]]; then
  "$clang_format" -i "${files[@]}"
  exit 0
fi

drift=()
for f in "${files[@]}"; do
  "$clang_format" --dry-run --Werror "$f" >/dev/null 2>&1 || drift+=("$f")
done
if ((${#drift[@]})); then
  printf 'format: not formatted as .clang-format says: %s\n' "${drift[@]}" >&2
  echo "format: fix with: bash scripts/format.sh   (or $clang_format -i FILE)" >&2
  exit 1
fi
echo "format: ${#files[@]} files follow .clang-format"
