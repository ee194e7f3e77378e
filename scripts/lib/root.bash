# Sourced by the scripts that run the project in a Debian root of its own
# (scripts/debian-13, scripts/fresh-root): making the root with debootstrap
# from the archive of the machine's own apt set-up, entering it, and a fresh
# clone in it. The script that sources this defines say and stop (a message;
# stop ends the script with status 1) and sets here, the project's folder.

# Root, debootstrap and mounts need it: as another user, the script starts
# again through sudo, keeping the named variables.
become_root() {  # variables to keep, comma-separated; the script's arguments...
  local keep=$1
  shift
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || stop "debootstrap, the root's mounts and chroot need root: run this as root"
    exec sudo --preserve-env="$keep" "$0" "$@"
  fi
  unshare --mount true 2>/dev/null ||
    stop "cannot make a private mount namespace (unshare --mount) here, which entering the root needs"
}

# Makes the root once and keeps it: a second call with the root made does nothing.
make_root() {  # suite, target folder, packages to include (comma-separated, or "")
  local suite=$1 target=$2 include=$3
  [ -f "$target/.complete" ] && return
  if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap; } >&2 ||
      stop "debootstrap is missing and apt-get could not install it: install the package debootstrap"
  fi
  local uri keyring
  uri=$("$here/scripts/sdl-source" entry "$suite" | sed -n 's/^URIs: *//p')
  keyring=$("$here/scripts/sdl-source" entry "$suite" | sed -n 's/^Signed-By: *//p')
  say "making a $suite root in $target from $uri (once; it is kept)"
  rm -rf "$target.partial"
  mkdir -p "$(dirname "$target")"
  local started=$SECONDS
  if ! debootstrap --variant=minbase ${include:+--include="$include"} \
        ${keyring:+--keyring="$keyring"} "$suite" "$target.partial" "$uri" >"$target.log" 2>&1; then
    tail -n 5 "$target.log" >&2
    stop "debootstrap could not make a $suite root from $uri (log in $target.log): the machine's apt set-up must name an archive that also serves $suite"
  fi
  rm -rf "$target"
  mv "$target.partial" "$target"
  touch "$target/.complete"
  say "root made in $((SECONDS - started)) s"
}

# A private mount namespace holds the root's mounts, so they go when it ends.
# The root is bind-mounted onto itself, or a mount namespace made inside (the
# play-tests make one) cannot change its propagation. Each folder named in the
# array root_shares, if the script sets one, is this machine's, bind-mounted
# into the root at the same path (builds kept outside the clone, made once).
in_root() {  # target folder, command...
  local folder
  cp /etc/resolv.conf "$1/etc/resolv.conf"
  for folder in "${root_shares[@]}"; do mkdir -p "$folder" "$1$folder"; done
  unshare --mount --propagation private -- bash -euc '
    target=$1 shares=$2; shift 2
    mount --bind "$target" "$target"
    mount -t proc proc "$target/proc"
    mount --rbind /sys "$target/sys"
    mount --rbind /dev "$target/dev"
    for folder in $shares; do mount --bind "$folder" "$target$folder"; done
    exec chroot "$target" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"' bash "$1" "${root_shares[*]}" "${@:2}"
}

# The project's last commit, cloned anew into the root's folder; what is not
# committed stays out.
fresh_clone() {  # target folder, the clone's folder inside it
  local commit
  commit=$(git -C "$here" rev-parse HEAD)
  [ -z "$(git -C "$here" status --porcelain --untracked-files=no)" ] ||
    say "note: uncommitted changes stay out; the root runs $commit"
  rm -rf "$1$2"
  git clone -q --no-hardlinks "$here" "$1$2"
  git -C "$1$2" checkout -q "$commit"
  say "fresh clone of $commit in the root's $2"
}
