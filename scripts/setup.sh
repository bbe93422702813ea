#!/usr/bin/env bash
# Installs everything the build and the tests need and fetches JUCE 8.0.6 from Debian's
# source package. Idempotent: a second run reuses the cached framework tree.
#
#   scripts/setup.sh            # prints the JUCE source folder on its last line
#   scripts/setup.sh arm64      # also the 64-bit ARM cross build's: Debian's cross compiler, the
#                               # build's libraries for arm64 (multiarch) and qemu-user to run them
#
#   TOLVARINE_JUCE_SUITE        Debian suite whose source index is read (default trixie)
#   TOLVARINE_JUCE_DIR          a JUCE 8.0.6 tree to use instead of fetching one
#   TOLVARINE_CACHE             where the fetched tree is kept (default ~/.cache/tolvarine)
#
# The framework is kept outside the work tree, in $TOLVARINE_CACHE (scripts/lib/common.sh), so later
# runs and CI on the same machine reuse it; CMakeLists.txt looks there too.
#
# Any Debian revision of JUCE 8.0.6 that the archive offers will do (the newest is taken): all are
# built from the same upstream source, whose SHA-256 is checked below, and apt and dpkg-source
# check every file of the package against the archive's signed index and the package's own list.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

JUCE_UPSTREAM="8.0.6+ds"
# SHA-256 of juce_8.0.6+ds.orig.tar.xz, the upstream source of every Debian revision of 8.0.6.
JUCE_ORIG_SHA256="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
JUCE_SUITE="${TOLVARINE_JUCE_SUITE:-trixie}"
CACHE="$TOLVARINE_CACHE"

say() { printf 'setup: %s\n' "$*" >&2; }
die() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

# --- Debian packages ---------------------------------------------------------
# The build's, and every program the tests run: the one clang-format (the format check), openssl (the certificate test), readelf (binutils),
# xvfb-run and xauth (a display for the editor tests), python3 with PIL and NumPy (the artwork test),
# dpf-source (its copy of the CLAP 1.1.1 headers; CMake checks them), libxtst-dev (clicks on the CLAP editor),
# lintian (the package test), llvm-14 (llvm-profdata and llvm-cov for clang 14's coverage of the fuzz corpus, scripts/fuzz.sh).
PACKAGES=(
  build-essential binutils cmake ninja-build pkg-config dpkg-dev clang libclang-rt-14-dev ccache llvm-14
  "$clang_format"
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libxcomposite-dev
  libcurl4-openssl-dev zlib1g-dev libpng-dev libjpeg-dev
  liblilv-dev lv2-dev serdi libmpfr-dev dpf-source libxtst-dev
  xvfb xauth openssl fonts-ipafont-gothic fonts-droid-fallback fonts-dejavu-core
  python3 python3-pil python3-numpy lintian
)

# The 64-bit ARM build (cmake/Toolchain-aarch64-linux-gnu.cmake): the libraries it links, as arm64
# packages beside the machine's own (Debian multiarch), and qemu-user, which runs its programs.
ARM64_PACKAGES=(
  crossbuild-essential-arm64 qemu-user
  libfreetype-dev:arm64 libfontconfig1-dev:arm64 libx11-dev:arm64 libxext-dev:arm64 libxrandr-dev:arm64
  libxinerama-dev:arm64 libxcursor-dev:arm64 libxcomposite-dev:arm64
  libcurl4-openssl-dev:arm64 zlib1g-dev:arm64 libpng-dev:arm64 libjpeg-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libmpfr-dev:arm64 liblilv-dev:arm64 libxtst-dev:arm64
)
if [[ ${1:-} == arm64 ]]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    say "adding the arm64 architecture (multiarch)"
    dpkg --add-architecture arm64
  fi
  PACKAGES+=("${ARM64_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # (Another install on the machine holds dpkg's lock for a while: wait for it.)
  apt-get -o DPkg::Lock::Timeout=600 update -qq || die "apt-get update failed: is Debian's package archive reachable?"
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || die "apt-get install failed for: ${missing[*]}"
fi

# --- JUCE from Debian's source package ---------------------------------------
# A JUCE 8.0.6 tree of one's own, named by TOLVARINE_JUCE_DIR, is used as it is.
if [[ -n ${TOLVARINE_JUCE_DIR:-} ]]; then
  [[ -f $TOLVARINE_JUCE_DIR/CMakeLists.txt ]] || die "TOLVARINE_JUCE_DIR=$TOLVARINE_JUCE_DIR is not a JUCE source tree"
  echo "$TOLVARINE_JUCE_DIR"
  exit 0
fi

# A tree unpacked and checked by an earlier run: the newest revision there is.
ready=$(ls -d "$CACHE/juce-$JUCE_UPSTREAM"-*/.tolvarine-ok 2>/dev/null | sort -V | tail -n 1 || true)
if [[ -n $ready ]]; then
  JUCE_DIR=$(dirname "$ready")
  say "JUCE ${JUCE_DIR##*/juce-} already at $JUCE_DIR"
  echo "$JUCE_DIR"
  exit 0
fi

# The archive address comes from this machine's own apt sources: the first
# Debian (non-security) archive listed there, in deb822 or one-line form.
archive=""
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] || continue
  archive=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/ && $i ~ /\/debian\/?$/) { print $i; exit } }' "$f")
  [[ -n $archive ]] && break
done
if [[ -z $archive && -f /etc/apt/sources.list ]]; then
  archive=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):/) { print $i; exit } }' /etc/apt/sources.list)
fi
[[ -n $archive ]] || die "found no Debian archive in this machine's apt sources"

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -f $keyring ]] || die "missing $keyring (package debian-archive-keyring)"

APTDIR="$CACHE/apt"
mkdir -p "$APTDIR/lists/partial" "$APTDIR/archives/partial" "$APTDIR/etc/sources.list.d" "$APTDIR/etc/preferences.d" "$CACHE/src"
echo "deb-src [signed-by=$keyring] $archive $JUCE_SUITE main" > "$APTDIR/etc/sources.list"
APT_OPTS=(
  -o "Dir::Etc::sourcelist=$APTDIR/etc/sources.list"
  -o "Dir::Etc::sourceparts=$APTDIR/etc/sources.list.d"
  -o "Dir::Etc::preferencesparts=$APTDIR/etc/preferences.d"
  -o "Dir::State::Lists=$APTDIR/lists"
  -o "Dir::Cache=$APTDIR/cache"
  -o "Dir::Cache::archives=$APTDIR/archives"
  -o "APT::Get::List-Cleanup=0"
  -o "APT::Sandbox::User=root"
)
mkdir -p "$APTDIR/cache"

say "reading the $JUCE_SUITE source index"
apt-get "${APT_OPTS[@]}" update -qq \
  || die "could not read the $JUCE_SUITE source index from the machine's Debian archive"

# The newest Debian revision of 8.0.6 on offer.
offered=$(apt-cache "${APT_OPTS[@]}" showsrc juce 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -uV)
JUCE_VERSION=$(grep -E "^${JUCE_UPSTREAM//+/\\+}-[0-9A-Za-z.+~]+\$" <<<"$offered" | tail -n 1 || true)
[[ -n $JUCE_VERSION ]] || die "the archive's $JUCE_SUITE suite offers no JUCE $JUCE_UPSTREAM (it offers: $(echo ${offered:-nothing})); set TOLVARINE_JUCE_SUITE to a Debian suite that has juce $JUCE_UPSTREAM-<revision>, or unpack JUCE 8.0.6 yourself and set TOLVARINE_JUCE_DIR to its folder"
JUCE_DIR="$CACHE/juce-$JUCE_VERSION"

work=$(mktemp -d "$CACHE/src/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
say "fetching juce=$JUCE_VERSION"
(cd "$work" && apt-get "${APT_OPTS[@]}" source --download-only -qq "juce=$JUCE_VERSION") \
  || die "could not download the source package juce=$JUCE_VERSION"

# The upstream source, checked against the SHA-256 above.
orig=$(ls "$work"/juce_"$JUCE_UPSTREAM".orig.tar.* 2>/dev/null | head -n 1)
[[ -n $orig ]] || die "juce=$JUCE_VERSION came without its upstream tarball juce_$JUCE_UPSTREAM.orig.tar.*"
sum=$(sha256sum "$orig" | awk '{ print $1 }')
[[ $sum == "$JUCE_ORIG_SHA256" ]] \
  || die "${orig##*/} has SHA-256 $sum, not $JUCE_ORIG_SHA256: it is not the JUCE 8.0.6 source this project was made with"

# dpkg-source checks every file against the checksums the package's .dsc lists.
dsc=$(ls "$work"/juce_*.dsc | head -n 1)
(cd "$work" && dpkg-source -x "$dsc" tree >/dev/null) \
  || die "dpkg-source could not unpack or verify $dsc"

rm -rf "$JUCE_DIR"
mv "$work/tree" "$JUCE_DIR"
echo "$sum  ${orig##*/}" > "$JUCE_DIR/.tolvarine-ok"
say "JUCE $JUCE_VERSION unpacked at $JUCE_DIR"
echo "$JUCE_DIR"
