#!/usr/bin/env bash
# scripts/sdl-source takes the archive for SDL's source packages from the
# machine's own apt sources, in either format, for this release's suite or
# another one (the handheld's SDL comes from Debian 12's on any host), and
# stops with what to add when they name none. Each case is a made-up apt folder.
# usage: check_apt_sources.sh SDL_SOURCE_SCRIPT
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/usage.bash"
answer_help "$@"
[ $# -eq 1 ] && [[ $1 != -* ]] || refuse "one argument, scripts/sdl-source"
script=$1
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# case name, suite asked for, expected entry ("" when the script must stop); the
# folder is $work/name
expect() {
  local name=$1 suite=$2 expected=$3 got
  if got=$(LIFE_APT_ETC="$work/$name" "$script" entry "$suite" 2>"$work/$name.err"); then
    if [ -z "$expected" ] || [ "$got" != "$expected" ]; then
      printf '%s: got\n%s\nexpected\n%s\n' "$name" "$got" "${expected:-a stop}" >&2
      status=1
    fi
  elif [ -n "$expected" ] || ! grep -q "Add your archive or mirror" "$work/$name.err"; then
    printf '%s: stopped with\n%s\n' "$name" "$(cat "$work/$name.err")" >&2
    status=1
  fi
}

mkdir -p "$work"/{one-line,deb822,none}/sources.list.d
cat >"$work/one-line/sources.list" <<LIST
# deb file:/srv/commented/debian $codename main
deb file:/srv/security/debian-security $codename-security main
deb-src file:/srv/contrib-only/debian $codename contrib
deb [arch=amd64 signed-by=/keys/one.gpg] file:/srv/one/debian $codename main contrib
deb file:/srv/two/debian $codename main
LIST
expect one-line "$codename" "$(printf 'Types: deb-src\nURIs: file:/srv/one/debian\nSuites: %s\nComponents: main\nSigned-By: /keys/one.gpg' "$codename")"

cat >"$work/deb822/sources.list.d/a-third-party.sources" <<SOURCES
Types: deb
URIs: file:/srv/third-party
Suites: nodistro
Components: main
SOURCES
cat >"$work/deb822/sources.list.d/b-switched-off.sources" <<SOURCES
Enabled: no
Types: deb
URIs: file:/srv/switched-off/debian
Suites: $codename
Components: main
SOURCES
echo "deb file:/srv/not-read/debian $codename main" >"$work/deb822/sources.list.d/c.list.disabled"
cat >"$work/deb822/sources.list.d/debian.sources" <<SOURCES
Types: deb
# a snapshot of the same archive
URIs: file:/srv/mirror/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /keys/archive.gpg

Types: deb
URIs: file:/srv/mirror/debian-security
Suites: $codename-security
Components: main
SOURCES
expect deb822 "$codename" "$(printf 'Types: deb-src\nURIs: file:/srv/mirror/debian\nSuites: %s\nComponents: main\nSigned-By: /keys/archive.gpg' "$codename")"
# The archive that serves this release serves the older suite too.
expect deb822 pinned-suite "$(printf 'Types: deb-src\nURIs: file:/srv/mirror/debian\nSuites: pinned-suite\nComponents: main\nSigned-By: /keys/archive.gpg')"

cp "$work/deb822/sources.list.d/a-third-party.sources" "$work/none/sources.list.d/"
echo "deb file:/srv/security/debian-security $codename-security main" >"$work/none/sources.list"
expect none "$codename" ""
exit $status
