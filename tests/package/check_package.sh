#!/usr/bin/env bash
# The release packages as a user gets them. Makes the .deb and the .tar.gz from this build with
# CPack, unpacks the .deb into a temporary root (dpkg-deb -x), and checks:
#   - lintian, Debian's package checker, finds no error and no warning;
#   - the control fields, with run-time dependencies found by dpkg-shlibdeps;
#   - the files and where they go, stripped, with no trace of the build folder in the program;
#   - the .tar.gz holds the same files under one folder;
#   - the VST3 and LV2 bundles from that root, through the host tests (the framework's VST3 and
#     LV2 hosting, and the lilv host), audio bit for bit against the literal model;
#   - Tolvarine.clap from that root, exporting clap_entry alone, through our CLAP host's tests;
#   - the packaged tolvarine-render, run from that root with an empty HOME, finds the plug-in
#     unpacked beside it and renders the demo loop exactly as the build's program does; its
#     manual page names every option its --help does.
#
# Arguments: build folder, version, Debian architecture (amd64, arm64), the processor's name in the
# .tar.gz (x86_64, aarch64), RUNNER ("" natively, qemu-aarch64 for ARM64), host_tests ("" where not
# built: the ARM64 build runs the lilv host only), lilv_host_tests, the build's tolvarine-render, the
# build's Tolvarine.vst3, clap_host_tests ("" where not built). Run by ctest as the test "package".
set -euo pipefail

build=$1 version=$2 arch=$3 processor=$4 runner=$5 host_tests=$6 lilv_tests=$7 render=$8 built_vst3=$9 clap_tests=${10}
run() { if [[ -n $runner ]]; then "$runner" "$@"; else "$@"; fi; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarine-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

# ---- Make them ------------------------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/out/tolvarine_${version}_${arch}.deb"
tgz="$work/out/tolvarine-${version}-linux-${processor}.tar.gz"
[[ -f $deb ]] || { ls "$work/out"; fail "no $(basename "$deb")"; }
[[ -f $tgz ]] || { ls "$work/out"; fail "no $(basename "$tgz")"; }

# ---- lintian: no error, no warning (notes and pedantic remarks are printed, not failed) --------------
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
grep -qE '^[EW]: ' "$work/lintian.log" && fail "lintian found errors or warnings"
echo "lintian: no error, no warning"

# ---- Control fields ---------------------------------------------------------------------------------
[[ $(dpkg-deb -f "$deb" Package) == tolvarine ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version"
[[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libgcc-s1 libfreetype6; do
  [[ $depends == *"$lib ("* ]] || fail "Depends lacks $lib: $depends"
done
[[ $depends != *libcurl* ]] || fail "Depends names libcurl, which is loaded only for the update check: $depends"
[[ $(dpkg-deb -f "$deb" Recommends) == libcurl4 ]] || fail "Recommends is not libcurl4"

# ---- Files -------------------------------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
expected=(
  usr/bin/tolvarine-render
  usr/lib/vst3/Tolvarine.vst3/Contents/Resources/moduleinfo.json
  usr/lib/vst3/Tolvarine.vst3/Contents/${processor}-linux/Tolvarine.so
  usr/lib/lv2/Tolvarine.lv2/dsp.ttl
  usr/lib/lv2/Tolvarine.lv2/libTolvarine.so
  usr/lib/lv2/Tolvarine.lv2/manifest.ttl
  usr/lib/lv2/Tolvarine.lv2/ui.ttl
  usr/lib/clap/Tolvarine.clap
  usr/share/doc/tolvarine/README.md
  usr/share/doc/tolvarine/changelog.gz
  usr/share/doc/tolvarine/copyright
  usr/share/man/man1/tolvarine-render.1.gz
)
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
[[ $actual == "$(printf '%s\n' "${expected[@]}" | sort)" ]] \
  || fail "the .deb holds other files than expected:"$'\n'"$actual"
[[ -x $root/usr/bin/tolvarine-render ]] || fail "tolvarine-render is not executable"
for elf in usr/bin/tolvarine-render usr/lib/vst3/Tolvarine.vst3/Contents/${processor}-linux/Tolvarine.so \
           usr/lib/lv2/Tolvarine.lv2/libTolvarine.so usr/lib/clap/Tolvarine.clap; do
  readelf -S "$root/$elf" | grep -q '\.debug_info' && fail "$elf is not stripped"
done
grep -qF "$(cd "$build" && pwd)" "$root/usr/bin/tolvarine-render" && fail "the packaged tolvarine-render names the build folder"
exported=$(nm -D --defined-only "$root/usr/lib/clap/Tolvarine.clap" | awk '{ print $3 }')
[[ $exported == clap_entry ]] || fail "Tolvarine.clap exports more than clap_entry:"$'\n'"$exported"

mkdir "$work/tar"
tar -xzf "$tgz" -C "$work/tar"
top="$work/tar/tolvarine-${version}-linux-${processor}"
[[ -d $top ]] || fail "the .tar.gz has no folder tolvarine-${version}-linux-${processor}"
(cd "$root/usr" && find . -type f | sort | xargs sha256sum) >"$work/deb.sums"
(cd "$top" && find . -type f | sort | xargs sha256sum) >"$work/tar.sums"
diff "$work/deb.sums" "$work/tar.sums" || fail "the .tar.gz and the .deb hold different files"
echo "files: ${#expected[@]} in the .deb, the same in the .tar.gz"

# ---- The plug-ins from the unpacked root, through the hosts -----------------------------------------
export TOLVARINE_TEST_VST3="$root/usr/lib/vst3/Tolvarine.vst3"
export TOLVARINE_TEST_LV2="$root/usr/lib/lv2/Tolvarine.lv2"
if [[ -n $host_tests ]]; then
  "$host_tests" --gtest_brief=1 \
    --gtest_filter='Factory.*:HostedPlugin.*:Cases/HostedProcessing.*:Lv2Hosted.*:Cases/Lv2Audio.*' \
    || fail "host tests on the unpacked bundles failed"
fi
run "$lilv_tests" --gtest_brief=1 || fail "lilv host tests on the unpacked LV2 bundle failed"
if [[ -n $clap_tests ]]; then
  TOLVARINE_TEST_CLAP="$root/usr/lib/clap/Tolvarine.clap" "$clap_tests" --gtest_brief=1 --gtest_filter='-ClapEditor.*' \
    || fail "CLAP host tests on the unpacked Tolvarine.clap failed"
fi
unset TOLVARINE_TEST_VST3 TOLVARINE_TEST_LV2

# ---- The packaged tolvarine-render ---------------------------------------------------------------------
mkdir "$work/home"
packaged=("env" "HOME=$work/home")
[[ -n $runner ]] && packaged+=("$runner")
packaged+=("$root/usr/bin/tolvarine-render")
"${packaged[@]}" --make-demo "$work/demo.wav" >/dev/null
"${packaged[@]}" "$work/demo.wav" "$work/demo-packaged.wav"
run "$render" --plugin "$built_vst3" "$work/demo.wav" "$work/demo-built.wav" >/dev/null
cmp "$work/demo-packaged.wav" "$work/demo-built.wav" || fail "the packaged program rendered other samples"
cmp -s "$work/demo-packaged.wav" "$work/demo.wav" && fail "the packaged program left the demo loop unchanged"

# Without the plug-in beside it, it says where it looked: its own prefix first, no build folder.
if [[ ! -e /usr/lib/vst3/Tolvarine.vst3 && ! -e /usr/local/lib/vst3/Tolvarine.vst3 ]]; then
  mv "$root/usr/lib/vst3/Tolvarine.vst3" "$work/moved.vst3"
  set +e
  err=$("${packaged[@]}" "$work/demo.wav" "$work/none.wav" 2>&1 >/dev/null)
  status=$?
  set -e
  [[ $status == 1 ]] || fail "without a plug-in: status $status"
  want="tolvarine-render: found no Tolvarine.vst3 (looked for $root/usr/lib/vst3/Tolvarine.vst3, $work/home/.vst3/Tolvarine.vst3, /usr/local/lib/vst3/Tolvarine.vst3, /usr/lib/vst3/Tolvarine.vst3); build or install it, or give --plugin"
  [[ $err == "$want" ]] || fail "without a plug-in it said: $err"
fi
# The manual page names every option that --help lists.
options=$("${packaged[@]}" --help | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
page=$(zcat "$root/usr/share/man/man1/tolvarine-render.1.gz" | sed 's/\\-/-/g; s/\\f[BIRP]//g')
for o in $options; do
  grep -qF -- "$o" <<<"$page" || fail "the manual page does not name $o, which --help lists"
done
echo "manual page: names all $(wc -w <<<"$options") options of --help"
echo "package: all checks passed"
