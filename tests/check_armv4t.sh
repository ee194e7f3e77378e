#!/usr/bin/env bash
# The game's own objects in an ARM build, and every object of the handheld's
# SDL, are for the handheld's ARM920T, an ARMv4T with no FPU: their build
# attributes must say v4T, with no VFP, NEON or Thumb-2 tag
# (tests/check_arm_code.py attributes). A linked program's code itself is
# read by tests/check_handheld_program.sh.
# usage: check_armv4t.sh BUILD_FOLDER [READELF]   the game's objects in a build
#        check_armv4t.sh --every FOLDER [READELF] every object in FOLDER (SDL's build)
# READELF defaults to the pinned one of scripts/arm-toolchain; the other tools
# are taken beside it.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
case "${1:-}" in
  --every) [ $# -ge 2 ] && [ $# -le 3 ] || refuse "$1 takes a folder and a tool" ;;
  -*) refuse "no option $1" ;;
  *) [ $# -ge 1 ] && [ $# -le 2 ] || refuse "a build folder and a tool" ;;
esac
tools=${LIFE_ARM_TOOLCHAIN:-/var/cache/life/handheld-toolchain}/bin

every=false
if [ "${1:-}" = --every ]; then
  every=true
  shift
fi
build=$1
readelf=${2:-$tools/arm-linux-gnueabi-readelf}
if $every; then
  what="objects"
  said="the %d objects"
  mapfile -t objects < <(find "$build" -name '*.o' | sort)
else
  what="the game's objects"
  said="the game's %d objects"
  mapfile -t objects < <(find "$build" -name '*.o' \( -path '*/life_core.dir/*' -o -path '*/life.dir/*' \
    -o -path '*/life_shell_for_tests.dir/*' \) | sort)
fi
if [ ${#objects[@]} -eq 0 ]; then
  echo "no $what in $build" >&2
  exit 1
fi
python3 "$(dirname "$0")/check_arm_code.py" attributes "${readelf%readelf}" "${objects[@]}"
# shellcheck disable=SC2059  # the format is one of the two above
echo "$(printf "$said" ${#objects[@]}) in $build are ARMv4T, with no FPU, SIMD or Thumb-2 tag"
