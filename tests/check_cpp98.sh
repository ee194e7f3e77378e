#!/usr/bin/env bash
# The game's own code is plain C++98, which the handheld's GCC 4.x toolchains
# speak: every file in src/ compiles without a single diagnostic.
# usage: check_cpp98.sh COMPILER SOURCE_FOLDER [SDL compile flags...]
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
[ $# -ge 2 ] && [[ $1 != -* ]] || refuse "a compiler and a source folder"
compiler=$1
sources=$2
shift 2
status=0
for source in "$sources"/*.cpp; do
  if ! "$compiler" -std=c++98 -pedantic-errors -Wall -Wextra -Werror -fsyntax-only "$@" "$source"; then
    echo "$(basename "$source") is not clean C++98 for $compiler" >&2
    status=1
  fi
done
exit $status
