#!/usr/bin/env bash
# The handheld's fread against glibc's: builds the table of fread cases in
# tests/handheld_library/fread_cases.c once by the handheld's toolchain on
# dietlibc (with the project's fread of handheld/dietlibc-fread-*.patch) and
# once by this machine's C compiler on its glibc, runs the first under
# qemu-arm on an ARMv4T core and the second here, and holds their outputs to
# be the same byte for byte: each step's result, the caller's buffer with a
# guard byte past its end, and what the file or FIFO holds after fclose.
# usage: check_handheld_fread.sh HANDHELD_TOOLS ARMEL_TOOLS WORK_FOLDER
#   HANDHELD_TOOLS  scripts/arm-toolchain handheld's folder
#   ARMEL_TOOLS     scripts/arm-toolchain's folder (its qemu-arm)
#   WORK_FOLDER     where the programs, their files and their outputs go
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
[ $# -eq 3 ] || refuse "three folders"
handheld_tools=$1 armel_tools=$2 work=$3
source=$(cd "$(dirname "$0")" && pwd)/handheld_library/fread_cases.c
mkdir -p "$work/files-handheld" "$work/files-glibc"

"$handheld_tools/arm-handheld-linux-gcc" -O2 -Wall "$source" -o "$work/fread_cases-handheld"
cc -O2 -Wall "$source" -o "$work/fread_cases-glibc"

"$armel_tools/qemu-arm" -cpu ti925t "$work/fread_cases-handheld" "$work/files-handheld" >"$work/handheld.out"
"$work/fread_cases-glibc" "$work/files-glibc" >"$work/glibc.out"
cases=$(grep -c '^case ' "$work/glibc.out")
if ! cmp -s "$work/handheld.out" "$work/glibc.out"; then
  # Each case's lines, keyed by its name, from both outputs.
  differing=$(awk '/^case /{name=$0} {text[FILENAME, name]=text[FILENAME, name] $0 "\n"; names[name]=1}
                   END {for (name in names) if (text[ARGV[1], name] != text[ARGV[2], name]) print "  " name}' \
                "$work/glibc.out" "$work/handheld.out" | LC_ALL=C sort)
  echo "the handheld's fread differs from glibc's in $(grep -c . <<<"$differing") of $cases cases ($work/glibc.out, $work/handheld.out):" >&2
  echo "$differing" >&2
  echo "first difference:" >&2
  diff "$work/glibc.out" "$work/handheld.out" | head -n 8 | cut -c 1-200 >&2
  exit 1
fi
echo "the handheld's fread is glibc's in $cases cases: $(wc -l <"$work/glibc.out") lines alike"
