# Settings every script shares; sourced, never run. CMakeLists.txt reads the same variables.
#
#   TOLVARINE_CACHE       where set-up keeps the fetched framework (default ~/.cache/tolvarine)
#   TOLVARINE_BUILD_DIR   the default build folder (default build; the presets' other folders are fixed)
#   TOLVARINE_PRESET      the configure preset of the default build (default default)
#
# It moves to the work tree's root and sets $root, $build_dir and $preset.
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$(pwd)

export TOLVARINE_CACHE="${TOLVARINE_CACHE:-$HOME/.cache/tolvarine}"
build_dir="${TOLVARINE_BUILD_DIR:-build}"
preset="${TOLVARINE_PRESET:-default}"

# Compiles go through ccache when it is installed (CMakeLists.txt). With paths taken relative to the
# work tree and the build folder left out of the hash, every build folder (and every clone) finds
# what another one compiled alike: the framework's helper juceaide, built the same way in each, is
# compiled once.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

# The one clang-format whose output the project's C++ follows (scripts/format.sh).
clang_format=clang-format-16

# Installs what is missing and prints the framework's source folder.
juce_dir() {
  bash "$root/scripts/setup.sh" | tail -n 1
}
