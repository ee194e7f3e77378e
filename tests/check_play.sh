#!/usr/bin/env bash
# The README's first command as a player meets it: scripts/play sets up,
# builds and starts the game, here in a window on a private Xvfb display.
# Leaves the splash with a key, sees the first board's trace, quits with
# Return and one more key, and checks that the game ended as a PC game does,
# with "return from quit_SDL" and status 1. Saves the first board as
# build/first-board.xwd, and says how long scripts/play took to show it, its
# set-up and build included. It installs the window's tools first, the list
# window of scripts/setup, and scripts/play then what it needs.
#   tests/check_play.sh          usage: no arguments
#   tests/check_play.sh --help   prints this and does nothing else
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
case "${1:-}" in
  "") ;;
  *) refuse "no argument $1" ;;
esac
# The set-up and the build come first, so the window may take minutes; a
# screen or a trace line the running game owes comes within this many seconds.
patience=${LIFE_PLAY_PATIENCE:-30}

log=$(mktemp)
display=:$((50 + RANDOM % 400))
xvfb="" game=""
finish() {
  [ -z "$game" ] || kill -9 "$game" 2>/dev/null || true  # SDL turns SIGTERM into an event the game drops
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -f "$log"
}
trap finish EXIT
fail() {
  echo "check_play: $*; scripts/play wrote:" >&2
  tail -n 30 "$log" >&2
  exit 1
}

"$root/scripts/setup" window  # Xvfb, xdotool and xwd, before the display starts; scripts/play installs the rest
Xvfb "$display" -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
started=$SECONDS
SDL_AUDIODRIVER=dummy "$root/scripts/play" >"$log" 2>&1 &
game=$!

window=""
while [ -z "$window" ]; do
  kill -0 "$game" 2>/dev/null || fail "scripts/play ended before its window showed"
  sleep 1
  window=$(xdotool search --onlyvisible --classname '^life$' 2>/dev/null | head -n 1) || true
done

# The game's trace reaches a file only when it ends, so the screen tells when
# the board is up: it is no longer the splash and holds still.
wait_for_screen_other_than() {  # picture file, what is awaited
  local waited=0 last="" now
  while :; do
    kill -0 "$game" 2>/dev/null || fail "the game ended before $2"
    now=$(xwd -silent -id "$window" | md5sum) || fail "the window went away before $2"
    [ "$now" != "$(md5sum <"$1")" ] && [ "$now" = "$last" ] && return
    last=$now
    (( waited++ < patience * 5 )) || fail "$2 did not show within ${patience} s"
    sleep 0.2
  done
}

wait_for_screen_other_than /dev/null "the splash"
sleep 1
xwd -silent -id "$window" >"$root/build/splash.xwd"
xdotool windowfocus --sync "$window" key space
wait_for_screen_other_than "$root/build/splash.xwd" "the first board"
xwd -silent -id "$window" >"$root/build/first-board.xwd"
to_board=$((SECONDS - started))
rm -f "$root/build/splash.xwd"
xdotool windowfocus --sync "$window" key Return
sleep 1  # Quit is taken before the go-ahead arrives
xdotool windowfocus --sync "$window" key space
waited=0
while kill -0 "$game" 2>/dev/null; do
  (( waited++ < patience * 10 )) || fail "the game did not end within ${patience} s of the go-ahead"
  sleep 0.1
done
status=0
wait "$game" || status=$?
game=""
[ "$status" -eq 1 ] || fail "the game ended with status $status, not 1"
for line in "returned from display_splash" "call quit_SDL" "return from quit_SDL"; do
  grep -qx "$line" "$log" || fail "its trace holds no \"$line\""
done
echo "check_play: scripts/play reached its first board in $to_board s and quit (first board in build/first-board.xwd)"
