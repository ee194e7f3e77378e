#!/usr/bin/env bash
# The handheld's SDL and C library against SDL's own C code and glibc: builds
# tests/handheld_library/library_work.c once by the handheld's toolchain on its
# static SDL and dietlibc (whose fill, conversion to RGB 5-6-5, memcpy and
# memset are ARM code of the project's patches in handheld/), and once by the
# armel cross compiler on the handheld's SDL built for armel (SDL's C code, no
# patch of the project's but the pad's) and glibc, runs both under qemu-arm,
# the first on an ARMv4T core, and holds their outputs to be the same, pixel
# for pixel and byte for byte.
# usage: check_handheld_library.sh HANDHELD_TOOLS HANDHELD_SDL ARMEL_TOOLS ARMEL_SDL WORK_FOLDER
#   HANDHELD_TOOLS  scripts/arm-toolchain handheld's folder
#   HANDHELD_SDL    scripts/handheld-sdl arm's folder
#   ARMEL_TOOLS     scripts/arm-toolchain's folder
#   ARMEL_SDL       scripts/handheld-sdl armel's folder
#   WORK_FOLDER     where the programs and their outputs go
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
[ $# -eq 5 ] || refuse "five folders"
handheld_tools=$1 handheld_sdl=$2 armel_tools=$3 armel_sdl=$4 work=$5
source=$(cd "$(dirname "$0")" && pwd)/handheld_library/library_work.c
mkdir -p "$work"

# shellcheck disable=SC2046  # sdl-config's words are options
"$handheld_tools/arm-handheld-linux-gcc" -O2 -Wall $("$handheld_sdl/bin/sdl-config" --cflags) "$source" \
  $("$handheld_sdl/bin/sdl-config" --static-libs) -o "$work/library_work-handheld"
# shellcheck disable=SC2046
"$armel_tools/arm-linux-gnueabi-gcc" -O2 -Wall -march=armv4t -marm $("$armel_sdl/bin/sdl-config" --cflags) \
  "$source" $("$armel_sdl/bin/sdl-config" --libs) -Wl,-rpath,"$armel_sdl/lib" -o "$work/library_work-c"

# Alike outputs say nothing if the handheld's build runs SDL's C code too.
for function in SDL_ConvertRGB888_RGB565_ARM SDL_FillWords_ARM; do
  if ! "$handheld_tools/arm-handheld-linux-nm" "$work/library_work-handheld" | grep -q " T $function\$"; then
    echo "the handheld's SDL has no $function: handheld/sdl-arm-*.patch did not go into $handheld_sdl" >&2
    exit 1
  fi
done

"$armel_tools/qemu-arm" -cpu ti925t "$work/library_work-handheld" >"$work/handheld.out"
"$armel_tools/qemu-arm" -cpu arm926 -L "$("$armel_tools/arm-linux-gnueabi-gcc" -print-sysroot)" "$work/library_work-c" >"$work/c.out"
if ! cmp -s "$work/handheld.out" "$work/c.out"; then
  echo "the handheld's SDL or C library differs from SDL's C code or glibc ($work/handheld.out, $work/c.out); first difference:" >&2
  diff "$work/c.out" "$work/handheld.out" | head -n 6 | cut -c 1-200 >&2
  exit 1
fi
echo "the handheld's conversion, fills, memcpy and memset are SDL's C code's and glibc's: $(wc -l <"$work/c.out") lines alike"
