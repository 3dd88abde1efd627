#!/usr/bin/env bash
# Makes a Debian root filesystem holding a PHP engine (NTS) with phpize, a C++
# compiler and Debian's PHP parser (for gen_stub.php), and prints its path on
# the last line of stdout:
#   make-rootfs.sh [trixie]  Debian 13 with its PHP 8.4 (and Composer)
#   make-rootfs.sh sid       Debian unstable with PHP 8.5 and the PHP 8.6
#                            release candidate from experimental
# The packages go into that folder only (debootstrap, then apt inside for
# experimental's); nothing is installed on this machine.
#
# The folder is cached in $VORLAXEN_PHP_CACHE (default /var/cache/vorlaxen-php)
# as rootfs-SUITE-php<version>-<digest of its package versions>, and reused
# while the suites' package indexes list the same version of every package in
# it. What is cheap is checked first: the indexes' digests in the signed
# InRelease files (small downloads) against the ones last seen; only when one
# changed are the indexes themselves fetched and compared package by package.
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
suite=${1:-trixie}
# packages: what debootstrap installs; later: what apt installs afterwards
# from the suites that follow the first in index_suites (name/suite picks
# the suite of one); engine: the package whose version names the folder.
case "$suite" in
  trixie)
    packages=php8.4-cli,php8.4-dev,g++,make,autoconf,php-parser,composer
    index_suites=(trixie) later=() engine=php8.4-cli ;;
  sid)
    # experimental's php-common breaks php8.5-common; unstable's serves both.
    packages=g++,make,autoconf,php-parser
    index_suites=(sid experimental) engine=php8.5-cli
    later=(php8.5-cli php8.5-dev php8.6-cli php8.6-dev php-common/unstable) ;;
  *) echo "make-rootfs: unknown suite $suite" >&2; exit 2 ;;
esac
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

# Digests of the binary package indexes, from the signed release files (a
# suite's Valid-Until is not checked here: an index is used for what it lists).
index_digest=
declare -A digests=()
for s in "${index_suites[@]}"; do
  d=
  if curl -fsS --retry 2 -o "$work/InRelease" "$mirror/dists/$s/InRelease" &&
      gpgv --keyring "$keyring" --output "$work/Release" "$work/InRelease" 2>"$work/gpgv.log"; then
    d=$(awk '/^SHA256:/ { in_sha = 1; next } /^[^ ]/ { in_sha = 0 }
      in_sha && $3 == "main/binary-amd64/Packages.xz" { print $1; exit }' "$work/Release")
  fi
  [ -n "$d" ] || { index_digest=; break; }
  digests[$s]=$d
  index_digest+=${index_digest:+ }$d
done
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
  for p in ${packages//,/ } "${later[@]}"; do
    grep -q "^${p%/*} " "$1/.vorlaxen-rootfs" || return 1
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
  for s in "${index_suites[@]}"; do
    curl -fsS --retry 2 -o "$work/Packages.xz" "$mirror/dists/$s/main/binary-amd64/by-hash/SHA256/${digests[$s]}" ||
      curl -fsS --retry 2 -o "$work/Packages.xz" "$mirror/dists/$s/main/binary-amd64/Packages.xz"
    echo "${digests[$s]}  $work/Packages.xz" | sha256sum -c --quiet - ||
      { log "$s's package index does not match its release file"; exit 1; }
    xz -dc "$work/Packages.xz" | awk '/^Package:/ { p = $2 } /^Version:/ { print p, $2 }'
  done | sort -u >"$work/index-versions"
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
if [ ${#later[@]} -gt 0 ]; then
  # The later suites' indexes may be past their Valid-Until date on the
  # mirror; what they list is checked against the digests above all the same.
  for s in "${index_suites[@]:1}"; do
    echo "deb $mirror $s main"
  done >"$tmp_root/etc/apt/sources.list.d/vorlaxen-later.list"
  cp /etc/resolv.conf "$tmp_root/etc/resolv.conf"
  if ! unshare -m --propagation private sh -c '
      mount -t proc proc "$1/proc" &&
      chroot "$@"' sh "$tmp_root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      DEBIAN_FRONTEND=noninteractive sh -c '
        apt-get -o Acquire::Check-Valid-Until=false update &&
        apt-get install -y --no-install-recommends "$@" &&
        apt-get clean' sh "${later[@]}" >"$work/apt.log" 2>&1; then
    tail -n 30 "$work/apt.log" >&2
    log "installing ${later[*]} failed"
    exit 1
  fi
  rm -f "$tmp_root/etc/resolv.conf"
fi
# The downloaded packages are not needed any more. Mount points for
# in-rootfs.sh, which mounts the root read-only.
rm -f "$tmp_root"/var/cache/apt/archives/*.deb
mkdir -p "$tmp_root/dev/shm" "$tmp_root/tmp" "$tmp_root/vorlaxen/src" "$tmp_root/vorlaxen/work"

dpkg-query --admindir="$tmp_root/var/lib/dpkg" -W -f '${db:Status-Abbrev} ${Package} ${Version}\n' |
  awk '$1 == "ii" { print $2, $3 }' | sort -u >"$tmp_root/.vorlaxen-rootfs"
php_version=$(awk -v engine="$engine" '$1 == engine { v = $2; sub(/^[0-9]+:/, "", v); sub(/-.*/, "", v); print v }' \
  "$tmp_root/.vorlaxen-rootfs")
[ -n "$php_version" ] || { log "$engine is missing from the new root filesystem"; exit 1; }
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
