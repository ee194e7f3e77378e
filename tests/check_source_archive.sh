#!/usr/bin/env bash
# The handheld package passes life.gpe on as its licences ask: the licence of
# everything linked into it beside it, and a source archive that builds that
# very package again. The archive is unpacked apart from this tree and built
# as its BUILD.txt says, from the Debian source packages in it (nothing of
# them downloaded; the pinned toolchain is reused from LIFE_ARM_TOOLCHAIN or
# the machine's own): the zip it makes must be the package, byte for byte.
# usage: tests/check_source_archive.sh ZIP SOURCE_ARCHIVE
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
[ $# -eq 2 ] || refuse "a zip and a source archive"
zip=$(readlink -f "$1")
archive=$(readlink -f "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/life-source.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0

mkdir "$work/package" "$work/source"
(cd "$work/package" && unzip -q "$zip")
tar -C "$work/source" -xzf "$archive"
life=$work/package/life
tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d)
if [ "$(wc -l <<<"$tree")" -ne 1 ] || [ ! -x "$tree/scripts/package" ] || [ ! -f "$tree/BUILD.txt" ]; then
  echo "$archive holds no one folder with scripts/package and BUILD.txt" >&2
  exit 1
fi

# The licence texts beside life.gpe are those of the sources in the archive.
# The top folder's COPYING alone: SDL's tree holds others (test/COPYING).
sdl_copying=$(tar -xzOf "$tree"/debian/sdl/*.orig.tar.gz --wildcards --no-wildcards-match-slash '*/COPYING')
libc_copying=$(tar -xJOf "$tree"/debian/libc/*.orig.tar.xz --wildcards --no-wildcards-match-slash '*/COPYING')
[ "$(cat "$life/SDL-COPYING.txt")" = "$sdl_copying" ] || { echo "SDL-COPYING.txt is not the COPYING of SDL's source in the archive" >&2; status=1; }
[ "$(cat "$life/dietlibc-COPYING.txt")" = "$libc_copying" ] || { echo "dietlibc-COPYING.txt is not the COPYING of dietlibc's source in the archive" >&2; status=1; }
cmp -s "$life/LICENSE.txt" "$tree/LICENSE" || { echo "LICENSE.txt is not the game's LICENSE" >&2; status=1; }
for said in "GCC RUNTIME LIBRARY EXCEPTION" "Eligible Compilation Process"; do
  grep -q -F "$said" "$life/libgcc-COPYING.txt" || { echo "libgcc-COPYING.txt does not say: $said" >&2; status=1; }
done
for said in "passes under the GNU General Public License 2" "life-handheld-source.tar.gz"; do
  tr -s ' \n' '  ' <"$life/life.txt" | grep -q -F "$said" || { echo "life.txt does not say: $said" >&2; status=1; }
done

# The very commands of BUILD.txt, but the apt-get lines: this machine has those packages.
build=$(sed -n '/^  cd life-handheld-source$/,/^  *scripts\/package$/p' "$tree/BUILD.txt" | sed '1d; s/^  *//' | tr -d '\\\n')
if [ -z "$build" ]; then
  echo "BUILD.txt gives no command after \"cd life-handheld-source\"" >&2
  exit 1
fi
echo "building the package from $(basename "$archive") as BUILD.txt says: $build"
started=$SECONDS
if ! (cd "$tree" && env -u CROSS_COMPILE -u LIFE_SDL_CONFIG bash -c "$build") >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log" >&2
  exit 1
fi
echo "built in $((SECONDS - started)) s"
if cmp -s "$tree/dist/life-handheld.zip" "$zip"; then
  echo "the package is what its source archive builds: sha256 $(sha256sum <"$zip" | cut -d' ' -f1)"
else
  echo "the package is not what its source archive builds:" >&2
  sha256sum "$zip" "$tree/dist/life-handheld.zip" >&2
  status=1
fi
if ! cmp -s "$tree/dist/life-handheld-source.tar.gz" "$archive"; then
  echo "the source archive built from the source archive differs from it" >&2
  status=1
fi
exit $status
