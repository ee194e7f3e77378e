#!/usr/bin/env bash
# The handheld package passes SDL on as its licence asks: SDL's licence text
# and a note on its source beside the library, and a source archive that
# builds that very library. The archive is unpacked apart from this tree, and
# the build script it carries builds SDL from the Debian source package in it
# (nothing downloaded); the result must be the package's library, byte for byte.
# usage: tests/check_sdl_source.sh ZIP SOURCE_ARCHIVE SYSROOT
#   SYSROOT  the armel sysroot the stand-in toolchain compiles against; the
#            pinned tools come from LIFE_ARM_TOOLCHAIN, or this tree's own
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
[ $# -eq 3 ] || refuse "a zip, a source archive and a sysroot"
zip=$(readlink -f "$1")
archive=$(readlink -f "$2")
sysroot=$(cd "$3" && pwd)
# The pinned tools, reused as they are: the archive's scripts would fetch them again.
toolchain=${LIFE_ARM_TOOLCHAIN:-$(cd "$(dirname "$0")/.." && pwd)/.arm-toolchain}
work=$(mktemp -d "${TMPDIR:-/tmp}/life-sdl-source.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0

mkdir "$work/package" "$work/source"
(cd "$work/package" && unzip -q "$zip")
tar -C "$work/source" -xzf "$archive"
life=$work/package/life
tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d)
if [ "$(wc -l <<<"$tree")" -ne 1 ] || [ ! -x "$tree/scripts/handheld-sdl" ] || [ ! -f "$tree/BUILD.txt" ]; then
  echo "$archive holds no one folder with scripts/handheld-sdl and BUILD.txt" >&2
  exit 1
fi
for file in libSDL-1.2.so.0 SDL-COPYING.txt SDL-README.txt; do
  if [ ! -s "$life/$file" ]; then
    echo "the package holds no $file beside life.gpe" >&2
    status=1
  fi
done
[ $status -eq 0 ] || exit $status

echo "building SDL from $(basename "$archive") in $tree"
started=$SECONDS
if ! prefix=$(env -u CROSS_COMPILE -u LIFE_SDL_CONFIG LIFE_ARM_SYSROOT="$sysroot" LIFE_ARM_TOOLCHAIN="$toolchain" \
     LIFE_SDL_SOURCE_PACKAGE="$tree/debian" "$tree/scripts/handheld-sdl" arm 2>"$work/build.log"); then
  tail -n 30 "$work/build.log" >&2
  exit 1
fi
echo "built in $((SECONDS - started)) s"

if cmp -s "$prefix/lib/libSDL-1.2.so.0" "$life/libSDL-1.2.so.0"; then
  echo "the package's libSDL-1.2.so.0 is what its source builds: sha256 $(sha256sum "$life/libSDL-1.2.so.0" | cut -d' ' -f1)"
else
  echo "the package's libSDL-1.2.so.0 is not what its source archive builds:" >&2
  sha256sum "$life/libSDL-1.2.so.0" "$prefix/lib/libSDL-1.2.so.0" >&2
  status=1
fi
# The licence is the one of the tree that was built, and the note tells that
# build's version and configuration.
source_tree=$(LIFE_SDL_SOURCE_PACKAGE="$tree/debian" "$tree/scripts/sdl-source" classic)
if ! cmp -s "$source_tree/COPYING" "$life/SDL-COPYING.txt"; then
  echo "SDL-COPYING.txt is not the COPYING of the SDL source in $(basename "$archive")" >&2
  status=1
fi
version=$(dpkg-parsechangelog -l "$source_tree/debian/changelog" -S Version)
for said in "$version" "$(cat "$prefix/configured")"; do
  if ! grep -q -F -e "$said" "$life/SDL-README.txt"; then
    echo "SDL-README.txt does not say: $said" >&2
    status=1
  fi
done
exit $status
