# The fuzz targets and how each is run; sourced by scripts/test.sh (the fuzz stage) and
# scripts/fuzz.sh (campaigns), never run. Expects $root (scripts/lib/common.sh).

# Every target, as fuzz/fuzz_<name>.cpp, with its seed corpus fuzz/corpus/<name> and its past
# findings fuzz/regressions/<name>.
fuzz_targets=(state state_reader process render_file render_options)

# The dictionary a target reads, if any (the state reader shares the state's).
fuzz_dict_of() {
  local name=$1
  [[ $name == state_reader ]] && name=state
  [[ -f $root/fuzz/$name.dict ]] && echo "$root/fuzz/$name.dict"
  return 0
}

# libFuzzer's arguments for one target: findings go under $2, and the inputs that follow the
# options are the scratch corpus $3 first (new inputs are written there), then the kept corpus and
# the past findings, only read.
fuzz_args_of() {
  local name=$1 findings=$2 scratch=$3 dict
  fuzz_args=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$findings/")
  dict=$(fuzz_dict_of "$name")
  [[ -n $dict ]] && fuzz_args+=(-dict="$dict")
  fuzz_args+=("$scratch" "$root/fuzz/corpus/$name")
  [[ -d $root/fuzz/regressions/$name ]] && fuzz_args+=("$root/fuzz/regressions/$name")
  return 0
}
