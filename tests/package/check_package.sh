#!/usr/bin/env bash
# The release packages as a user gets them. Makes the .deb and the .tar.gz from this build with
# CPack, unpacks the .deb into a temporary root (dpkg-deb -x), and checks:
#   - the control fields, with run-time dependencies found by dpkg-shlibdeps;
#   - the files and where they go, stripped, with no trace of the build folder in the program;
#   - the .tar.gz holds the same files under one folder;
#   - the VST3 and LV2 bundles from that root, through the host tests (the framework's VST3 and
#     LV2 hosting, and the lilv host), audio bit for bit against the literal model;
#   - Tolvarine.clap from that root, exporting clap_entry alone, through our CLAP host's tests;
#   - the packaged tolvarine-render, run from that root with an empty HOME, finds the plug-in
#     unpacked beside it and renders the demo loop exactly as the build's program does.
#
# Arguments: build folder, version, host_tests, lilv_host_tests, the build's tolvarine-render, the
# build's Tolvarine.vst3, clap_host_tests. Run by ctest as the test "package".
set -euo pipefail

build=$1 version=$2 host_tests=$3 lilv_tests=$4 render=$5 built_vst3=$6 clap_tests=$7
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarine-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

# ---- Make them ------------------------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/out/tolvarine_${version}_amd64.deb"
tgz="$work/out/tolvarine-${version}-linux-x86_64.tar.gz"
[[ -f $deb ]] || { ls "$work/out"; fail "no $(basename "$deb")"; }
[[ -f $tgz ]] || { ls "$work/out"; fail "no $(basename "$tgz")"; }

# ---- Control fields ---------------------------------------------------------------------------------
[[ $(dpkg-deb -f "$deb" Package) == tolvarine ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "architecture"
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
  usr/lib/vst3/Tolvarine.vst3/Contents/x86_64-linux/Tolvarine.so
  usr/lib/lv2/Tolvarine.lv2/dsp.ttl
  usr/lib/lv2/Tolvarine.lv2/libTolvarine.so
  usr/lib/lv2/Tolvarine.lv2/manifest.ttl
  usr/lib/lv2/Tolvarine.lv2/ui.ttl
  usr/lib/clap/Tolvarine.clap
  usr/share/doc/tolvarine/README.md
  usr/share/doc/tolvarine/copyright
)
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
[[ $actual == "$(printf '%s\n' "${expected[@]}" | sort)" ]] \
  || fail "the .deb holds other files than expected:"$'\n'"$actual"
[[ -x $root/usr/bin/tolvarine-render ]] || fail "tolvarine-render is not executable"
for elf in usr/bin/tolvarine-render usr/lib/vst3/Tolvarine.vst3/Contents/x86_64-linux/Tolvarine.so \
           usr/lib/lv2/Tolvarine.lv2/libTolvarine.so usr/lib/clap/Tolvarine.clap; do
  readelf -S "$root/$elf" | grep -q '\.debug_info' && fail "$elf is not stripped"
done
grep -qF "$(cd "$build" && pwd)" "$root/usr/bin/tolvarine-render" && fail "the packaged tolvarine-render names the build folder"
exported=$(nm -D --defined-only "$root/usr/lib/clap/Tolvarine.clap" | awk '{ print $3 }')
[[ $exported == clap_entry ]] || fail "Tolvarine.clap exports more than clap_entry:"$'\n'"$exported"

mkdir "$work/tar"
tar -xzf "$tgz" -C "$work/tar"
top="$work/tar/tolvarine-${version}-linux-x86_64"
[[ -d $top ]] || fail "the .tar.gz has no folder tolvarine-${version}-linux-x86_64"
(cd "$root/usr" && find . -type f | sort | xargs sha256sum) >"$work/deb.sums"
(cd "$top" && find . -type f | sort | xargs sha256sum) >"$work/tar.sums"
diff "$work/deb.sums" "$work/tar.sums" || fail "the .tar.gz and the .deb hold different files"
echo "files: ${#expected[@]} in the .deb, the same in the .tar.gz"

# ---- The plug-ins from the unpacked root, through the hosts -----------------------------------------
export TOLVARINE_TEST_VST3="$root/usr/lib/vst3/Tolvarine.vst3"
export TOLVARINE_TEST_LV2="$root/usr/lib/lv2/Tolvarine.lv2"
"$host_tests" --gtest_brief=1 \
  --gtest_filter='Factory.*:HostedPlugin.*:Cases/HostedProcessing.*:Lv2Hosted.*:Cases/Lv2Audio.*' \
  || fail "host tests on the unpacked bundles failed"
"$lilv_tests" --gtest_brief=1 || fail "lilv host tests on the unpacked LV2 bundle failed"
TOLVARINE_TEST_CLAP="$root/usr/lib/clap/Tolvarine.clap" "$clap_tests" --gtest_brief=1 --gtest_filter='-ClapEditor.*' \
  || fail "CLAP host tests on the unpacked Tolvarine.clap failed"
unset TOLVARINE_TEST_VST3 TOLVARINE_TEST_LV2

# ---- The packaged tolvarine-render ---------------------------------------------------------------------
mkdir "$work/home"
packaged=("env" "HOME=$work/home" "$root/usr/bin/tolvarine-render")
"${packaged[@]}" --make-demo "$work/demo.wav" >/dev/null
"${packaged[@]}" "$work/demo.wav" "$work/demo-packaged.wav"
"$render" --plugin "$built_vst3" "$work/demo.wav" "$work/demo-built.wav" >/dev/null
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
echo "package: all checks passed"
