#!/usr/bin/env bash
# The committed pictures are exactly what the generator draws today.
# usage: check_pictures.sh GENERATOR COMMITTED_FOLDER
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
[ $# -eq 2 ] && [[ $1 != -* ]] || refuse "a generator and a folder"
generator=$1
committed=$2
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
"$generator" "$fresh"
status=0
for picture in "$fresh"/*.bmp; do
  if ! cmp -s "$picture" "$committed/$(basename "$picture")"; then
    echo "images/$(basename "$picture") differs from the generator's output: run make_images images" >&2
    status=1
  fi
done
[ "$(ls "$fresh" | wc -l)" -eq 8 ] || { echo "the generator should draw eight pictures" >&2; status=1; }
exit $status
