#!/usr/bin/env bash
# Every command a person runs answers --help with status 0 and its usage, and
# refuses an argument it does not know with status 2 and a message that names
# it, before it does any work: the scripts in scripts/, and the checks and
# runners in tests/ that the docs tell a person to run.
# usage: check_refusals.sh PROJECT_FOLDER
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
[ $# -eq 1 ] || refuse "one argument, the project's folder"
[[ $1 != -* ]] || refuse "no argument $1"
[ -d "$1/scripts" ] || refuse "no project folder $1"
project=$1
commands=(tests/check_play.sh tests/check_package_reproducible.sh tests/play/play_test.py tests/box/box_test.py)
for script in "$project"/scripts/*; do
  [ -f "$script" ] && [ -x "$script" ] && commands+=("${script#"$project/"}")
done

failed=0
for command in "${commands[@]}"; do
  status=0
  said=$(timeout 60 "$project/$command" --bogus 2>&1 >/dev/null) || status=$?
  if [ "$status" -ne 2 ] || [[ $said != *--bogus* ]]; then
    echo "$command --bogus: status $status, and it said: ${said:-nothing}" >&2
    failed=1
  fi
  status=0
  said=$(timeout 60 "$project/$command" --help 2>/dev/null) || status=$?
  if [ "$status" -ne 0 ] || [ -z "$said" ]; then
    echo "$command --help: status $status, with ${#said} characters of usage" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "${#commands[@]} commands refuse --bogus and answer --help"
exit "$failed"
