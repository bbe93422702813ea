#!/usr/bin/env bash
# Installs everything the build needs and fetches JUCE 8.0.6 from Debian's
# source package. Idempotent: a second run reuses the cached framework tree.
#
#   scripts/setup.sh            # prints the JUCE source folder on its last line
#
# The framework is kept outside the work tree, in $TOLVARINE_CACHE
# (default ~/.cache/tolvarine), so later runs and CI on the same machine reuse it.
set -euo pipefail

JUCE_VERSION="8.0.6+ds-2"
JUCE_SUITE="trixie"
CACHE="${TOLVARINE_CACHE:-$HOME/.cache/tolvarine}"
JUCE_DIR="$CACHE/juce-$JUCE_VERSION"

say() { printf 'setup: %s\n' "$*" >&2; }
die() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

# --- Debian packages ---------------------------------------------------------
PACKAGES=(
  build-essential cmake ninja-build pkg-config dpkg-dev clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libxcomposite-dev
  libcurl4-openssl-dev zlib1g-dev libpng-dev libjpeg-dev
  liblilv-dev lv2-dev serdi
  xvfb xauth fonts-ipafont-gothic fonts-droid-fallback fonts-dejavu-core python3 python3-pil python3-numpy
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || die "apt-get update failed: is Debian's package archive reachable?"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || die "apt-get install failed for: ${missing[*]}"
fi

# --- JUCE from Debian's source package ---------------------------------------
if [[ -f "$JUCE_DIR/CMakeLists.txt" && -f "$JUCE_DIR/.tolvarine-ok" ]]; then
  say "JUCE $JUCE_VERSION already at $JUCE_DIR"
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

work=$(mktemp -d "$CACHE/src/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
say "fetching juce=$JUCE_VERSION"
(cd "$work" && apt-get "${APT_OPTS[@]}" source --download-only -qq "juce=$JUCE_VERSION") \
  || die "could not download the source package juce=$JUCE_VERSION"
dsc=$(ls "$work"/juce_*.dsc | head -n 1)
(cd "$work" && dpkg-source -x "$dsc" tree >/dev/null) \
  || die "dpkg-source could not unpack $dsc"

rm -rf "$JUCE_DIR"
mv "$work/tree" "$JUCE_DIR"
touch "$JUCE_DIR/.tolvarine-ok"
say "JUCE $JUCE_VERSION unpacked at $JUCE_DIR"
echo "$JUCE_DIR"
