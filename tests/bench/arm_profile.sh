#!/usr/bin/env bash
# Where a press's ARM instructions go, function by function: runs the ARM
# driver that scripts/bench built (build-arm-bench, the package's kind of
# build) under qemu-arm on an ARMv4T core, one logged line an instruction, with
# a number of presses and with none, and prints each function's instructions
# per press (its own, not those of what it calls), the most first.
# usage: tests/bench/arm_profile.sh [PRESSES [LINES]]   5 presses, 25 lines by default
# Each line is a function of the static program: the game's, SDL's, dietlibc's
# or libgcc's, as qemu-arm names it from the program's symbols; (no-symbol)
# gathers the few instructions outside any. A few minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/usage.bash"
answer_help "$@"
[ $# -le 2 ] || refuse "a number of presses and of lines at most"
presses=${1:-5}
lines=${2:-25}
[[ $presses =~ ^[1-9][0-9]*$ && $lines =~ ^[1-9][0-9]*$ ]] || refuse "presses and lines are counts"
driver=$root/build-arm-bench/tests/bench/life_count_work
[ -x "$driver" ] || refuse "no $driver: scripts/bench builds it"
qemu=$("$root/scripts/arm-toolchain")/qemu-arm
work=$(mktemp -d "${TMPDIR:-/tmp}/life-arm-profile.XXXXXX")
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# qemu-arm's exec log ends each line with the function the instruction is in;
# awk counts them from a FIFO, so the log never reaches the disk.
by_function() {  # presses, output
  mkfifo "$work/log"
  awk '{ name = $NF ~ /^\[/ ? "(no-symbol)" : $NF; count[name]++ }
       END { for (name in count) print name, count[name] }' "$work/log" >"$2" &
  local counter=$!
  if ! "$qemu" -cpu ti925t -singlestep -d exec,nochain -D "$work/log" "$driver" 0 0 "$1" >/dev/null; then
    kill "$counter" 2>/dev/null || true
    echo "the ARM driver failed with $1 presses" >&2
    exit 2
  fi
  wait "$counter"
  rm "$work/log"
}
by_function 0 "$work/none"
by_function "$presses" "$work/presses"
echo "ARM instructions per press by function ($presses presses less none, qemu-arm -cpu ti925t)"
awk -v presses="$presses" '
  FNR == NR { none[$1] = $2; next }
  { per = ($2 - none[$1]) / presses; if (per != 0) { total += per; print int(per + 0.5), $1 } }
  END { print int(total + 0.5), "(the whole press)" }' "$work/none" "$work/presses" |
  sort -k1,1nr | head -n "$((lines + 1))" | c++filt
