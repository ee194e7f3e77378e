#!/usr/bin/env bash
# The game's own objects in an ARM build are for the handheld's ARM920T, an
# ARMv4T: a newer instruction in them would stop the game there at once.
# usage: check_armv4t.sh BUILD_FOLDER [READELF]
set -euo pipefail
build=$1
readelf=${2:-arm-linux-gnueabi-readelf}
mapfile -t objects < <(find "$build" -name '*.o' \( -path '*/life_core.dir/*' -o -path '*/life.dir/*' \
  -o -path '*/life_shell_for_tests.dir/*' \) | sort)
if [ ${#objects[@]} -eq 0 ]; then
  echo "no objects of the game's own code in $build" >&2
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
[ $status -eq 0 ] && echo "the game's ${#objects[@]} objects in $build are ARMv4T"
exit $status
