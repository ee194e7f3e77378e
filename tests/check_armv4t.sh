#!/usr/bin/env bash
# The game's own objects in an ARM build, and every object of the handheld's
# SDL, are for the handheld's ARM920T, an ARMv4T: a newer instruction in them
# would stop the game there at once.
# usage: check_armv4t.sh BUILD_FOLDER [READELF]   the game's objects in a build
#        check_armv4t.sh --every FOLDER [READELF] every object in FOLDER (SDL's build)
set -euo pipefail
every=false
if [ "${1:-}" = --every ]; then
  every=true
  shift
fi
build=$1
readelf=${2:-arm-linux-gnueabi-readelf}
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
