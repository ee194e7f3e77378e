#!/usr/bin/env bash
# The handheld's game is one program its kernel can start and run: a Linux 2.4
# on an ARM920T (ARMv4T) that runs only programs of the old ARM ABI, has no
# shared libraries for the game and no user helper page at 0xffff0fxx.
# usage: tests/check_handheld_program.sh PROGRAM TOOLS
#          the program as linked, with its symbols: every check
#        tests/check_handheld_program.sh --stripped PACKED PROGRAM TOOLS
#          the packed program: the same checks on its header, and that it is
#          PROGRAM, checked as linked, with its symbols stripped
#   TOOLS  the handheld tools' folder (scripts/arm-toolchain handheld)
# The checks, each naming what it found:
#   - the ELF header's flags are the old ABI's, 0x600 (EABI version 0);
#   - an executable with no interpreter, no dynamic section and so no NEEDED
#     library and no run path;
#   - no start-up constructors (.init_array, .ctors), which the C library's
#     start code never runs;
#   - its code, build attributes, system calls and the helper page, as
#     tests/check_arm_code.py program reads them: ARMv4T in ARM state alone,
#     no instruction hidden as data, every swi a call of the handheld's
#     Linux 2.4 (handheld/linux-2.4-arm-calls.txt), nothing reaching the
#     kernel's user helper page.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
stripped=""
if [ "${1:-}" = --stripped ]; then
  [ $# -eq 4 ] || refuse "--stripped takes the packed program, the linked one and the tools' folder"
  stripped=$2
  shift 2
fi
[ $# -eq 2 ] || refuse "a program and the handheld tools' folder"
program=$1
tools=$2/arm-handheld-linux-
status=0
fail() { echo "$*" >&2; status=1; }

header_checks() {  # program
  # Each tool read once: under load a process costs more than its reading.
  local header segments dynamic sizes flags
  header=$("${tools}readelf" -h "$1")
  segments=$("${tools}readelf" -l "$1")
  dynamic=$("${tools}readelf" -d "$1")
  sizes=$("${tools}size" -A "$1")
  flags=$(sed -n 's/^ *Flags: *\(0x[0-9a-f]*\).*/\1/p' <<<"$header")
  if [ "$flags" != 0x600 ]; then
    fail "$1: ELF flags $flags, not the old ABI's 0x600 (EABI version $((${flags:-0} >> 24)))"
  fi
  if ! grep -q 'Type: *EXEC' <<<"$header"; then
    fail "$1 is no executable: $(grep 'Type:' <<<"$header")"
  fi
  if grep -q 'INTERP' <<<"$segments"; then
    fail "$1 asks for a program interpreter: $(grep -A1 INTERP <<<"$segments" | tail -1)"
  fi
  if ! grep -q 'There is no dynamic section' <<<"$dynamic"; then
    fail "$1 has a dynamic section:"
    grep -E 'NEEDED|RPATH|RUNPATH' <<<"$dynamic" >&2 || true
  fi
  local section
  for section in .init_array .ctors .preinit_array; do
    if awk -v name="$section" '$1 == name && $2 > 0 { found = 1 } END { exit !found }' <<<"$sizes"; then
      fail "$1 has start-up constructors in $section, which the C library's start code never runs"
    fi
  done
}

if [ -n "$stripped" ]; then
  header_checks "$stripped"
  work=$(mktemp)
  trap 'rm -f "$work"' EXIT
  "${tools}strip" -o "$work" "$program"
  cmp -s "$work" "$stripped" || fail "$stripped is not $program with its symbols stripped"
  [ $status -eq 0 ] && echo "$stripped: old ABI, static, no dynamic section; the checked $program, stripped"
  exit $status
fi

header_checks "$program"
python3 "$(dirname "$0")/check_arm_code.py" program "$tools" "$program" || status=1
[ $status -eq 0 ] && echo "$program: old ABI (flags 0x600), static with no dynamic section"
exit $status
