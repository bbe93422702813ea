#!/usr/bin/env bash
# Fuzzing campaigns, outside CI: each target in turn for a while, resuming from what earlier
# campaigns kept, then the new inputs worth keeping merged into the repository's corpus.
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [-n] [--no-merge] [TARGET...]
#   scripts/fuzz.sh --coverage [-n]
#
#   TARGET       state state_reader process render_file render_options (default: all, in turn)
#   -t SECONDS   how long each target runs (default 600)
#   -j JOBS      processes per target (libFuzzer's -fork; default 1)
#   -n           run at the lowest priority (nice -n 19), to share the machine
#   --no-merge   leave fuzz/corpus as it is
#   --coverage   no campaign: what the kept corpus and the past findings reach in our own code
#                (src/, tools/render/src/), with clang's coverage (preset fuzz-coverage, in
#                build-fuzz-coverage/): per-file figures in build-fuzz-coverage/coverage/summary.txt,
#                the lines never reached in .../unreached.txt
#
# Each target's campaign corpus is build-fuzz/campaign/<target>; it stays between runs, so a
# campaign resumes where the last one stopped (together with fuzz/corpus/<target> and the past
# findings in fuzz/regressions/<target>). Afterwards libFuzzer's -merge=1 adds to
# fuzz/corpus/<target> only the inputs that reach a branch the kept corpus does not (-use_counters=0:
# how often a branch runs does not count, which keeps the corpus a few hundred small files; files
# named by their SHA-1, the named seeds come from fuzz/corpus/make_corpus.py). A finding stops that
# target and is left in build-fuzz/campaign/findings/<target>/: fix it, keep it under
# fuzz/regressions/<target>/ (the replay tests run it in every test build), run again.
#
# Each campaign's final statistics (libFuzzer's -print_final_stats) are appended, one line per
# campaign, to build-fuzz/campaign/stats.tsv: date, target, seconds, jobs, executions, executions
# per second, new inputs, peak memory, result.
set -uo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$root/scripts/lib/fuzz.sh"

seconds=600 jobs=1 nice_cmd=() merge=1 coverage=0 targets=()
while (($#)); do
  case $1 in
    -t) seconds=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    -n) nice_cmd=(nice -n 19); shift ;;
    --no-merge) merge=0; shift ;;
    --coverage) coverage=1; shift ;;
    -h|--help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=("${fuzz_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${fuzz_targets[*]} " == *" $t "* ]] || { echo "fuzz.sh: no target $t (${fuzz_targets[*]})" >&2; exit 2; }
done

juce=$(juce_dir) || exit 1

# ---- Coverage of the kept corpus --------------------------------------------------------------------
if ((coverage)); then
  dir=build-fuzz-coverage out=build-fuzz-coverage/coverage
  cmake --preset fuzz-coverage -DTOLVARINE_JUCE_DIR="$juce" >/dev/null || exit 1
  "${nice_cmd[@]}" cmake --build --preset fuzz-coverage || exit 1
  rm -rf "$out" && mkdir -p "$out/profiles"
  objects=()
  for t in "${targets[@]}"; do
    inputs=("fuzz/corpus/$t")
    [[ -d fuzz/regressions/$t ]] && inputs+=("fuzz/regressions/$t")
    # -runs=0: every input once, nothing new.
    LLVM_PROFILE_FILE="$out/profiles/$t-%p.profraw" "${nice_cmd[@]}" "$dir/fuzz/fuzz_$t" -runs=0 -rss_limit_mb=2048 \
      "${inputs[@]}" >"$out/$t.log" 2>&1 || { echo "fuzz.sh: fuzz_$t failed on the kept corpus; see $out/$t.log" >&2; exit 1; }
    objects+=(-object "$dir/fuzz/fuzz_$t")
  done
  llvm-profdata-14 merge -sparse "$out"/profiles/*.profraw -o "$out/corpus.profdata" || exit 1
  # The compiler cache hands the compiler paths relative to the build folder (CCACHE_BASEDIR), so the
  # coverage mapping names our files $root/$dir/../src/...: the framework's, the system's and the
  # fuzz targets' and tests' own files are left out by pattern, and the names shortened.
  others='/(\.cache|usr)/|/(fuzz|tests)/'
  shorten="s#$root/($dir/\.\./)?##"
  llvm-cov-14 report -instr-profile "$out/corpus.profdata" "${objects[@]:1}" -show-branch-summary \
    -ignore-filename-regex="$others" | sed -E "$shorten" >"$out/summary.txt"
  # The lines with a count of zero, as FILE:LINE<tab>text.
  llvm-cov-14 show -instr-profile "$out/corpus.profdata" "${objects[@]:1}" -show-line-counts \
    -ignore-filename-regex="$others" | sed -E "$shorten" | python3 -c '
import re, sys
name = None
for line in sys.stdin:
    if not line.startswith(" ") and line.rstrip().endswith(":"):
        name = line.rstrip()[:-1]
        continue
    m = re.match(r" *(\d+)\| *0\|(.*)", line.rstrip("\n"))
    if m and name:
        print(f"{name}:{m.group(1)}\t{m.group(2)}")' >"$out/unreached.txt"
  cat "$out/summary.txt"
  echo "-- $(wc -l <"$out/unreached.txt") lines never reached: $out/unreached.txt"
  exit 0
fi

dir=build-fuzz
cmake --preset fuzz -DTOLVARINE_JUCE_DIR="$juce" >/dev/null || exit 1
"${nice_cmd[@]}" cmake --build --preset fuzz || exit 1

campaign="$dir/campaign"
stats="$campaign/stats.tsv"
mkdir -p "$campaign"
[[ -f $stats ]] || printf 'date\ttarget\tseconds\tjobs\texecutions\texec_per_s\tnew_inputs\tpeak_rss_mb\tresult\n' >"$stats"

# A number from libFuzzer's log: the final statistics, or in fork mode the last status line.
stat_of() {
  local log=$1 key=$2 value
  value=$(grep -E "^stat::$key:" "$log" | tail -n 1 | awk '{ print $2 }')
  if [[ -z $value && $key == number_of_executed_units ]]; then
    value=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
  fi
  echo "${value:-?}"
}

status=0
for t in "${targets[@]}"; do
  corpus="$campaign/$t" findings="$campaign/findings/$t" log="$campaign/$t.log"
  mkdir -p "$corpus" "$findings"
  fuzz_args_of "$t" "$findings" "$corpus"
  extra=()
  ((jobs > 1)) && extra=(-fork="$jobs" -ignore_crashes=0)
  echo "-- fuzz_$t for $seconds s, $jobs job(s); log $log"
  started=$SECONDS
  "${nice_cmd[@]}" timeout --kill-after=60 $((seconds + 300)) \
    "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" "${extra[@]}" "${fuzz_args[@]}" >"$log" 2>&1
  rc=$?
  took=$((SECONDS - started))
  result=clean
  if ((rc == 72)); then
    result=interrupted # libFuzzer's status after SIGINT: stopped early, by hand; nothing found
  elif ((rc != 0)); then
    result="FINDING (exit $rc)"
    status=1
    tail -n 40 "$log"
    ls -l "$findings"
  fi
  execs=$(stat_of "$log" number_of_executed_units)
  rate=$(stat_of "$log" average_exec_per_sec)
  [[ $rate == "?" && $execs != "?" && $took -gt 0 ]] && rate=$((execs / took))
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%MZ)" "$t" "$took" "$jobs" "$execs" "$rate" \
    "$(stat_of "$log" new_units_added)" "$(stat_of "$log" peak_rss_mb)" "$result" | tee -a "$stats"

  if ((merge)) && [[ $result == clean || $result == interrupted ]]; then
    mkdir -p "fuzz/corpus/$t"
    before=$(find "fuzz/corpus/$t" -type f | wc -l)
    "${nice_cmd[@]}" "$dir/fuzz/fuzz_$t" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 \
      "fuzz/corpus/$t" "$corpus" >"$campaign/$t.merge.log" 2>&1 \
      || { echo "fuzz.sh: merging $t failed; see $campaign/$t.merge.log" >&2; status=1; }
    after=$(find "fuzz/corpus/$t" -type f | wc -l)
    echo "-- fuzz/corpus/$t: $before -> $after inputs, $(du -sh "fuzz/corpus/$t" | cut -f1)B"
  fi
done
echo "-- all campaigns so far: $stats"
exit $status
