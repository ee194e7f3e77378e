#!/usr/bin/env bash
# The handheld package is the same bytes whoever packs the same commit, and
# wherever: two builds of the committed tree, in folders of different names
# and lengths, each build the handheld's SDL and the game with plain
# scripts/package and pack them. The two zips and the two source archives
# must be identical, and no file in them may name the folder it was built in.
# usage: tests/check_package_reproducible.sh [DIST]
#   DIST     the dist/ folder this tree has just packed into: when the tree
#            holds nothing uncommitted, that package is the first of the two
#            and one clone makes the second; otherwise two clones make both
# The pinned tools are reused from LIFE_ARM_TOOLCHAIN, or the machine's own.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
[ $# -le 1 ] || refuse "a dist folder at most"
root=$(cd "$(dirname "$0")/.." && pwd)
packed=${1:+$(cd "$1" && pwd)}
work=$(mktemp -d "${TMPDIR:-/tmp}/life-twice.XXXXXX")
trap 'rm -rf "$work"' EXIT
commit=$(git -C "$root" rev-parse HEAD)
git -C "$root" update-index -q --refresh >/dev/null || true
# Each build: the folder it was made in, and its dist/.
builds=("$work/one" "$work/the-second-clone")
if git -C "$root" diff-index --quiet HEAD -- && [ -n "$packed" ]; then
  builds=("$root" "$work/the-second-clone")
  echo "comparing the package in $packed with one packed again in another folder"
else
  [ -z "$packed" ] || echo "this tree holds changes not committed: packing $commit in two clones instead"
fi
# Debian's source package as this tree downloaded it, so the clones download nothing.
read -r _ source_package < <("$root/scripts/sdl-source" package)

dist_of() {  # build folder
  if [ "$1" = "$root" ]; then echo "$packed"; else echo "$1/dist"; fi
}
for clone in "${builds[@]}"; do
  [ "$clone" != "$root" ] || continue
  git clone -q --no-checkout "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  echo "packing $commit in $clone"
  started=$SECONDS
  if ! env -u CROSS_COMPILE -u LIFE_SDL_CONFIG LIFE_SDL_SOURCE_PACKAGE="$source_package" \
       "$clone/scripts/package" >"$clone.log" 2>&1; then
    tail -n 30 "$clone.log" >&2
    exit 1
  fi
  echo "packed in $((SECONDS - started)) s"
done

# An archive's members, unpacked into the current folder or all in one stream.
unpack() {  # archive
  case $1 in
    *.zip) unzip -q "$1" ;;
    *) tar -xzf "$1" ;;
  esac
}
contents() {  # archive
  case $1 in
    *.zip) unzip -p "$1" ;;
    *) tar -xzOf "$1" ;;
  esac
}

status=0
for name in life-handheld.zip life-handheld-source.tar.gz; do
  one=$(dist_of "${builds[0]}")/$name
  two=$(dist_of "${builds[1]}")/$name
  if cmp -s "$one" "$two"; then
    echo "$name is the same bytes from both folders: sha256 $(sha256sum "$one" | cut -d' ' -f1)"
  else
    echo "$name differs between the two folders:" >&2
    mkdir "$work/members-one" "$work/members-two"
    (cd "$work/members-one" && unpack "$one")
    (cd "$work/members-two" && unpack "$two")
    if diff -r -q "$work/members-one" "$work/members-two" >&2; then
      echo "  every member holds the same bytes: the archive's own records (times, order, modes) differ" >&2
    fi
    rm -rf "$work/members-one" "$work/members-two"
    status=1
  fi
  for clone in "${builds[@]}"; do
    # grep -c reads to the end, so the stream before it never breaks off.
    if contents "$(dist_of "$clone")/$name" | grep -a -F -c "$clone" >/dev/null; then
      echo "$name from $clone names that folder" >&2
      status=1
    fi
  done
done
exit $status
