#!/usr/bin/env bash
# The game's own objects in an ARM build, and every object of the handheld's
# SDL, are for the handheld's ARM920T, an ARMv4T: a newer instruction in them
# would stop the game there at once.
# usage: check_armv4t.sh BUILD_FOLDER [READELF]   the game's objects in a build
#        check_armv4t.sh --every FOLDER [READELF] every object in FOLDER (SDL's build)
#        check_armv4t.sh --library FILE [OBJDUMP] every function of a linked,
#                        unstripped program or library (the package's game and
#                        SDL), disassembled
# READELF and OBJDUMP default to the pinned ones of scripts/arm-toolchain.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
case "${1:-}" in
  --every | --library) [ $# -ge 2 ] && [ $# -le 3 ] || refuse "$1 takes a folder or file and a tool" ;;
  -*) refuse "no option $1" ;;
  *) [ $# -ge 1 ] && [ $# -le 2 ] || refuse "a build folder and a tool" ;;
esac
tools=${LIFE_ARM_TOOLCHAIN:-/var/cache/life/handheld-toolchain}/bin

# A linked file carries no object's tag of its own, so its instructions are
# read one by one: any of ARMv5 or later (blx, clz, ldrd/strd, pld, the DSP
# multiplies and saturating sums, the v6 and v7 ones) names its function. The
# symbols must be there, so that objdump tells code from the data among it.
# The compiler's helpers linked in from libgcc are held to it too: the pinned
# toolchain's libgcc is ARMv4T, as a real handheld toolchain's is.
check_library() {  # library, objdump
  local found
  found=$("$2" -d --no-show-raw-insn "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = substr($2, 2, length($2) - 3); next }
    /^ +[0-9a-f]+:\t/ {
      split($0, field, "\t"); mnemonic = field[2]; sub(/[ .].*/, "", mnemonic)
      if (mnemonic ~ /^(blx|clz|ldrd|strd|pld|bkpt|smul[bt][bt]|smulw[bt]|smla[bt][bt]|smlaw[bt]|smlal[bt][bt]|qd?(add|sub)|ldrex|strex|rev|uxt|sxt|movw|movt|dmb|dsb|isb|sev|wfe|wfi|yield|mrrc|mcrr|cps|srs|rfe|setend|sel|usad|ssat|usat|pkh|umaal)/)
        print name, mnemonic
    }' | sort -u)
  if [ -n "$found" ]; then
    echo "$1 holds instructions newer than ARMv4T:" >&2
    sed 's/^/  /' <<<"$found" >&2
    return 1
  fi
  echo "every function of $1 is ARMv4T"
}
if [ "${1:-}" = --library ]; then
  check_library "$2" "${3:-$tools/arm-linux-gnueabi-objdump}"
  exit
fi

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
status=0
for object in "${objects[@]}"; do
  arch=$("$readelf" -A "$object" | sed -n 's/^ *Tag_CPU_arch: *//p')
  if [ "$arch" != v4T ]; then
    echo "${object#"$build"/} is for ${arch:-no CPU named}, not v4T" >&2
    status=1
  fi
done
# shellcheck disable=SC2059  # the format is one of the two above
[ $status -eq 0 ] && echo "$(printf "$said" ${#objects[@]}) in $build are ARMv4T"
exit $status
