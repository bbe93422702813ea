#!/usr/bin/env bash
# Sets up, builds and runs every check, in stages (CI runs all of them through .ci/run):
#
#   1 default   the whole test suite in build/ (extra arguments go to this stage's ctest)
#   2 asan      the whole test suite again, built with AddressSanitizer + UndefinedBehaviorSanitizer
#               (preset asan, build-asan/, the test programs only; the maths' accuracy sweeps on a
#               TOLVARINE_ASAN_ACCURACY_SAMPLE share, default 0.1; not the format and image checks)
#   3 tsan      the concurrency and soak tests with ThreadSanitizer (preset tsan, clang, build-tsan/,
#               those programs only)
#   4 fuzz      each libFuzzer target for 15 to 25 s (about 95 s in all; TOLVARINE_FUZZ_SECONDS
#               gives each the same) from the kept corpus in fuzz/corpus (preset fuzz, clang,
#               build-fuzz/, the fuzz targets only; scripts/fuzz.sh runs longer campaigns)
#   5 arm64     64-bit ARM Linux: cross-built (preset arm64, build-arm64/, only what it tests and
#               packages), its tests run under qemu-aarch64: the signal path (exp and log10 against
#               MPFR on a TOLVARINE_ARM64_ACCURACY_SAMPLE share, default 0.02), the saved state, the
#               lilv host, the demo loop's renders against the x86-64 sums, the packages and lintian
#
#   scripts/test.sh                          # everything
#   TOLVARINE_STAGES="default fuzz" scripts/test.sh
#   TOLVARINE_KEEP_BUILDS=0 scripts/test.sh  # drop each stage's build folder once it has passed
#                                            # (CI: the sanitizer folder alone takes about 5 GB)
#
# Every stage runs even when an earlier one failed; the script exits non-zero if any failed, and
# ends with a summary of each stage's result, wall time, CPU time, compiles and ctest totals.
set -uo pipefail
source "$(dirname "$0")/lib/common.sh"

stages="${TOLVARINE_STAGES:-default asan tsan fuzz arm64}"
fuzz_seconds="${TOLVARINE_FUZZ_SECONDS:-}"
keep_builds="${TOLVARINE_KEEP_BUILDS:-1}"
logs="$root/build-logs"
mkdir -p "$logs"

# Editor and look tests need a display; give them a virtual one when there is none.
with_display() {
  if [[ -n "${DISPLAY:-}" ]]; then
    "$@"
  elif command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  else
    echo "test.sh: no display and no xvfb-run for the editor tests: install the Debian package xvfb (scripts/setup.sh does)" >&2
    return 1
  fi
}

# Configures a preset's build folder (CMakePresets.json) with the framework that set-up provides.
configure() {
  local juce
  juce=$(juce_dir) || return 1
  cmake --preset "$1" -DTOLVARINE_JUCE_DIR="$juce" >/dev/null
}

# The build folder each stage makes (the presets' binaryDir; TOLVARINE_BUILD_DIR moves the default one).
build_dir_of() {
  case $1 in
    default) echo "$build_dir" ;;
    *) echo "build-$1" ;;
  esac
}

# ---- 1: the default build --------------------------------------------------------------------------
stage_default() {
  bash scripts/build.sh || return 1
  with_display ctest --preset "$preset" --test-dir "$build_dir" "$@"
}

# ---- 2: AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite ---------------------------------
stage_asan() {
  # The sanitizers' settings hold for the build too: it runs each test program to list its tests.
  # intercept_tls_get_addr=0: the leak checker of Debian 12's sanitizer runtime (GCC 12) takes a
  # thread-local block that a library got from malloc at 16 bytes past a page boundary for one with
  # the header of glibc before 2.25, records the two words before it as the block's place and size,
  # and at exit scans that made-up range: "Tracer caught signal 11" after every test has passed, now
  # and then, in the programs that load the plug-in. Off, the checker does not scan those blocks:
  # memory that only they point to would be reported as a leak (none is; lsan.supp would list it).
  # tests/sanitizers' leak_check_at_exit fails without the setting.
  export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
  configure asan && cmake --build --preset asan || return 1
  # The maths' accuracy sweeps are the default stage's; here a share of them is enough to run every
  # table lookup under the sanitizers. (The preset leaves out the checks of sources and images.)
  TOLVARINE_ACCURACY_SAMPLE="${TOLVARINE_ASAN_ACCURACY_SAMPLE:-0.1}" with_display ctest --preset asan
}

# ---- 3: ThreadSanitizer, the concurrency and soak tests --------------------------------------------
stage_tsan() {
  configure tsan && cmake --build --preset tsan || return 1
  # tests/concurrency/CMakeLists.txt gives the test its TSAN_OPTIONS (suppressions, halt on error).
  ctest --preset tsan
}

# ---- 4: the fuzzers --------------------------------------------------------------------------------
# Seconds per target: about 95 s of fuzzing in all, weighted by what each target has to find
# (scripts/fuzz.sh runs the long campaigns). TOLVARINE_FUZZ_SECONDS gives every target the same.
declare -A fuzz_stage_seconds=([state]=20 [state_reader]=15 [process]=20 [render_file]=25 [render_options]=15)

stage_fuzz() {
  local dir
  dir=$(build_dir_of fuzz)
  configure fuzz && cmake --build --preset fuzz || return 1
  source scripts/lib/fuzz.sh

  local failed=0 target corpus findings seconds
  for target in "${fuzz_targets[@]}"; do
    seconds=${fuzz_seconds:-${fuzz_stage_seconds[$target]}}
    # New inputs go to a scratch corpus in the build folder; fuzz/corpus is only read. Past findings
    # are read too, so that clang's checks see them again.
    corpus="$dir/corpus/$target"
    findings="$dir/findings/$target"
    mkdir -p "$corpus" "$findings"
    fuzz_args_of "$target" "$findings" "$corpus"
    echo "-- fuzz_$target for ${seconds} s (findings go to $findings/)"
    # The outer timeout is a backstop should the fuzzer itself stop answering.
    if ! timeout --kill-after=30 $((seconds + 120)) \
        "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" "${fuzz_args[@]}" >"$logs/fuzz_$target.log" 2>&1; then
      failed=1
      echo "-- fuzz_$target FAILED; the end of its log ($logs/fuzz_$target.log):"
      tail -n 60 "$logs/fuzz_$target.log"
      ls -l "$findings"
    else
      grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
        "$logs/fuzz_$target.log" || tail -n 5 "$logs/fuzz_$target.log"
    fi
  done
  return $failed
}

# ---- 5: 64-bit ARM, cross-built, tested under the emulator -------------------------------------------
stage_arm64() {
  bash scripts/setup.sh arm64 >/dev/null || return 1
  # The framework's helper juceaide is built for this machine, by the framework's own nested build;
  # ccache gives it from the default stage's compile.
  configure arm64 && cmake --build --preset arm64 || return 1
  TOLVARINE_ACCURACY_SAMPLE="${TOLVARINE_ARM64_ACCURACY_SAMPLE:-0.02}" ctest --preset arm64
}

# ---- Running the stages --------------------------------------------------------------------------
# CPU seconds (user + system) used so far by finished child processes: on a shared machine this says
# more about a stage's cost than its wall time. Sets $cpu_now; `times` must run in this shell, not in
# a subshell (whose counters start from zero).
cpu_seconds() {
  times >"$logs/.times"
  cpu_now=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); sub("s", "", a[2]); s += a[1] * 60 + a[2] }
                           printf "%d", s }' "$logs/.times")
}

# Compiles so far, as ccache counts them: "<taken from the cache> <compiled>" (nothing without ccache).
# The counters are the cache's: on a machine where others build too, they count those builds as well.
ccache_counts() {
  command -v ccache >/dev/null || return 0
  ccache --print-stats 2>/dev/null | awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hit += $2 }
                                          $1 == "cache_miss" { miss += $2 } END { print hit + 0, miss + 0 }'
}

clock() {
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# Free space on the work tree's file system, in GB: a full disk shows up as a failed link, far from
# its cause, so the summary says how much there was.
disk_free() {
  df -P -B1 "$root" | awk 'NR == 2 { printf "%.1f GB free", $4 / 1e9 }'
}

declare -a summary
summary+=("$(printf '%-8s %s' disk "$(disk_free) at the start")")
status=0
n=0
total=$(wc -w <<<"$stages")
run_start=$SECONDS
cpu_seconds
run_cpu_start=$cpu_now
for stage in $stages; do
  n=$((n + 1))
  printf '\n==================== [%d/%d] %s ====================\n' "$n" "$total" "$stage"
  log="$logs/$stage.log"
  start=$SECONDS
  cpu_seconds
  cpu_start=$cpu_now
  read -r hits_start compiled_start <<<"$(ccache_counts)"
  case $stage in
    default) stage_default "$@" 2>&1 | tee "$log" ;;
    asan) (stage_asan) 2>&1 | tee "$log" ;;
    tsan) stage_tsan 2>&1 | tee "$log" ;;
    fuzz) stage_fuzz 2>&1 | tee "$log" ;;
    arm64) stage_arm64 2>&1 | tee "$log" ;;
    *) echo "unknown stage: $stage" | tee "$log"; false ;;
  esac
  rc=${PIPESTATUS[0]}
  took=$((SECONDS - start))
  cpu_seconds
  cpu=$((cpu_now - cpu_start))
  tests=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -n 1)
  result=passed
  if ((rc != 0)); then
    result="FAILED (exit $rc)"
    status=1
  fi
  compiles=""
  if [[ -n ${hits_start:-} ]]; then
    read -r hits compiled <<<"$(ccache_counts)"
    compiles="ccache: $((compiled - compiled_start)) compiled, $((hits - hits_start)) from the cache"
  fi
  printf -- '---- %s: %s in %s (CPU %s) %s\n' "$stage" "$result" "$(clock $took)" "$(clock $cpu)" "$compiles"
  summary+=("$(printf '%-8s %-18s %8s  CPU %8s  %s' "$stage" "$result" "$(clock $took)" "$(clock $cpu)" "$tests")")
  [[ -n $compiles ]] && summary+=("$(printf '%-8s %s' "" "$compiles")")
  dir=$(build_dir_of "$stage")
  if [[ -d $dir ]]; then
    used=$(du -sh "$dir" 2>/dev/null | cut -f1)
    note="$dir/ takes ${used}B; $(disk_free)"
    # A failed stage's folder stays for its logs and findings.
    # Only a folder inside the work tree, never the tree itself (TOLVARINE_BUILD_DIR may point anywhere).
    real=$(realpath "$dir")
    if [[ $keep_builds == 0 && $result == passed && $real == "$root"/?* ]]; then
      rm -rf "$dir"
      note+="; $dir/ removed (TOLVARINE_KEEP_BUILDS=0)"
    fi
    summary+=("$(printf '%-8s %s' "" "$note")")
  fi
done
cpu_seconds
summary+=("$(printf '%-8s %-18s %8s  CPU %8s' total "" "$(clock $((SECONDS - run_start)))" "$(clock $((cpu_now - run_cpu_start)))")")

printf '\n==================== summary ====================\n'
printf '%s\n' "${summary[@]}"
exit $status
