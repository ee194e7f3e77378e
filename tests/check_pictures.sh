#!/usr/bin/env bash
# The committed pictures are exactly what their command draws today: COMMAND
# ARG... draws into a fresh folder given last, each file it draws must lie in
# COMMITTED_FOLDER under its name, the same bytes, and no file there of a kind
# it draws (.bmp, .png) may be one it no longer draws.
# usage: check_pictures.sh COMMITTED_FOLDER COMMAND [ARG...]
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
[ $# -ge 2 ] && [[ $1 != -* ]] && [[ $2 != -* ]] || refuse "a folder of committed pictures and a command"
committed=$1
shift
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
"$@" "$fresh"
drawn=("$fresh"/*)
[ -e "${drawn[0]}" ] || { echo "$(basename "$1") drew nothing" >&2; exit 1; }
status=0
for picture in "${drawn[@]}"; do
  name=$(basename "$picture")
  if ! cmp -s "$picture" "$committed/$name"; then
    echo "$committed/$name differs from what $(basename "$1") draws:" \
      "draw it anew with the build's pictures target (docs/hacking.md, \"A picture\")" >&2
    status=1
  fi
done
for kind in $(printf '%s\n' "${drawn[@]##*.}" | sort -u); do
  for picture in "$committed"/*."$kind"; do
    if [ -e "$picture" ] && [ ! -e "$fresh/$(basename "$picture")" ]; then
      echo "$picture is no longer drawn by $(basename "$1"): remove it, or draw it again" >&2
      status=1
    fi
  done
done
exit $status
