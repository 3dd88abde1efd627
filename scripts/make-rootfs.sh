#!/usr/bin/env bash
# Makes a Debian 13 (trixie) root filesystem holding its PHP 8.4 (NTS) with
# phpize, a C++ compiler and Debian's PHP parser (for gen_stub.php), and prints
# its path on the last line of stdout. Debian 13's packages go into that
# folder only (debootstrap); nothing is installed on this machine.
#
# The folder is cached in $VORLAXEN_PHP_CACHE (default /var/cache/vorlaxen-php)
# as rootfs-trixie-php<version>-<digest of its package versions>, and reused
# while trixie's package index lists the same version of every package in it.
# What is cheap is checked first: the index's digest in the signed InRelease
# file (one small download) against the one last seen; only when that changed
# is the index itself fetched and compared package by package.
#
# A root filesystem is made in a temporary folder and renamed into place once
# complete, so an interrupted run leaves nothing a later one would use; the
# next build removes such leftovers. When the mirror cannot be reached, a
# cached root filesystem is used as it is.
#
# Users of a root filesystem hold a shared flock on <folder>.lock; an older
# one is removed only when no one holds it.
#
# Exits 1 when no root filesystem can be had.
set -euo pipefail
export LC_ALL=C

cache=${VORLAXEN_PHP_CACHE:-/var/cache/vorlaxen-php}
suite=trixie
packages=php8.4-cli,php8.4-dev,g++,make,autoconf,php-parser,composer
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
log() { echo "make-rootfs: $*" >&2; }

# The mirror this machine already uses for Debian 12 serves Debian 13 too.
mirror=${VORLAXEN_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' |
  awk '$2 == "bookworm" && $3 == "main" { print $1; exit }')}
mirror=${mirror%/}
[ -n "$mirror" ] || { log "no Debian mirror is configured for bookworm main"; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/.rootfs-$suite.lock"
flock 9

work=$(mktemp -d)
tmp_root=
cleanup() {
  # --one-file-system: never follow a mount left inside a half-made root.
  [ -z "$tmp_root" ] || rm -rf --one-file-system "$tmp_root"
  rm -rf "$work"
}
trap cleanup EXIT

# Cached root filesystems, newest first.
mapfile -t cached < <(ls -1dt "$cache/rootfs-$suite-"*/ 2>/dev/null | sed 's:/$::')

finish() {
  local keep=$1 old
  # Older ones go once no run is using them.
  for old in "$cache/rootfs-$suite-"*/; do
    old=${old%/}
    [ "$old" = "$keep" ] || [ ! -d "$old" ] || (
      exec 7>"$old.lock"
      flock -n 7 || exit 0
      rm -rf --one-file-system "$old" "$old.checked"
      rm -f "$old.lock"
      log "removed $old"
    )
  done
  echo "$keep"
  exit 0
}

# Digest of the binary package index, from the signed release file.
index_digest=
if curl -fsS --retry 2 -o "$work/InRelease" "$mirror/dists/$suite/InRelease" &&
    gpgv --keyring "$keyring" --output "$work/Release" "$work/InRelease" 2>"$work/gpgv.log"; then
  index_digest=$(awk '/^SHA256:/ { in_sha = 1; next } /^[^ ]/ { in_sha = 0 }
    in_sha && $3 == "main/binary-amd64/Packages.xz" { print $1; exit }' "$work/Release")
fi
if [ -z "$index_digest" ]; then
  [ ! -s "$work/gpgv.log" ] || log "$(tail -n 1 "$work/gpgv.log")"
  if [ ${#cached[@]} -gt 0 ]; then
    log "cannot read $suite's index from $mirror; using ${cached[0]} as it is"
    echo "${cached[0]}"
    exit 0
  fi
  log "cannot read $suite's index from $mirror"
  exit 1
fi

# A cached root serves only when it holds every package asked for (the list
# may have grown since it was made).
has_packages() {
  local p
  for p in ${packages//,/ }; do
    grep -q "^$p " "$1/.vorlaxen-rootfs" || return 1
  done
}
mapfile -t cached < <(for root in "${cached[@]}"; do has_packages "$root" && echo "$root"; done)

for root in "${cached[@]}"; do
  if [ "$(cat "$root.checked" 2>/dev/null)" = "$index_digest" ]; then
    log "reusing $root"
    finish "$root"
  fi
done

# The index changed since the cached ones were checked: compare versions.
if [ ${#cached[@]} -gt 0 ]; then
  curl -fsS --retry 2 -o "$work/Packages.xz" "$mirror/dists/$suite/main/binary-amd64/by-hash/SHA256/$index_digest" ||
    curl -fsS --retry 2 -o "$work/Packages.xz" "$mirror/dists/$suite/main/binary-amd64/Packages.xz"
  echo "$index_digest  $work/Packages.xz" | sha256sum -c --quiet - ||
    { log "$suite's package index does not match its release file"; exit 1; }
  xz -dc "$work/Packages.xz" |
    awk '/^Package:/ { p = $2 } /^Version:/ { print p, $2 }' | sort -u >"$work/index-versions"
  for root in "${cached[@]}"; do
    # Every installed package at the version the index lists.
    if [ -z "$(comm -23 "$root/.vorlaxen-rootfs" "$work/index-versions")" ]; then
      echo "$index_digest" >"$root.checked"
      log "reusing $root: the new index lists the same versions"
      finish "$root"
    fi
  done
fi

# Leftovers of interrupted builds (none can be running: the lock is ours).
rm -rf --one-file-system "$cache/.rootfs-$suite.tmp."*
tmp_root=$(mktemp -d "$cache/.rootfs-$suite.tmp.XXXXXX")
log "making a $suite root filesystem with $packages from $mirror"
start=$(date +%s)
# debootstrap mounts /proc and /sys inside the target; a mount namespace of
# its own keeps them from outliving it, however it ends.
if ! unshare -m --propagation private \
    debootstrap --variant=minbase --include="$packages" --keyring="$keyring" \
    "$suite" "$tmp_root" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -n 30 "$work/debootstrap.log" >&2
  [ ! -f "$tmp_root/debootstrap/debootstrap.log" ] || tail -n 30 "$tmp_root/debootstrap/debootstrap.log" >&2
  log "debootstrap failed"
  exit 1
fi
# The downloaded packages are not needed any more. Mount points for
# in-rootfs.sh, which mounts the root read-only.
rm -f "$tmp_root"/var/cache/apt/archives/*.deb
mkdir -p "$tmp_root/dev/shm" "$tmp_root/tmp" "$tmp_root/vorlaxen/src" "$tmp_root/vorlaxen/work"

dpkg-query --admindir="$tmp_root/var/lib/dpkg" -W -f '${db:Status-Abbrev} ${Package} ${Version}\n' |
  awk '$1 == "ii" { print $2, $3 }' | sort -u >"$tmp_root/.vorlaxen-rootfs"
php_version=$(awk '$1 == "php8.4-cli" { v = $2; sub(/^[0-9]+:/, "", v); sub(/-.*/, "", v); print v }' \
  "$tmp_root/.vorlaxen-rootfs")
[ -n "$php_version" ] || { log "php8.4-cli is missing from the new root filesystem"; exit 1; }
root=$cache/rootfs-$suite-php$php_version-$(sha256sum <"$tmp_root/.vorlaxen-rootfs" | cut -c1-12)
if [ -d "$root" ]; then
  log "an identical root filesystem is cached already: $root"
else
  mv -T "$tmp_root" "$root"
  tmp_root=
  log "made $root in $(( $(date +%s) - start ))s"
fi
echo "$index_digest" >"$root.checked"
finish "$root"
