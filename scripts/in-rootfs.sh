#!/usr/bin/env bash
# Runs a command as root inside a root filesystem made by make-rootfs.sh,
# leaving that root filesystem as it was:
#   in-rootfs.sh ROOT SRC WORK COMMAND [ARG ...]
# In a mount namespace of its own, ROOT is mounted under a throw-away layer
# (overlayfs on tmpfs), with SRC (the checkout) read-only at /vorlaxen/src,
# WORK read-write at /vorlaxen/work, and fresh tmpfs at /tmp and /dev/shm (so
# the module's shared-memory area is neither this machine's nor kept). No
# /proc is mounted: nothing run there needs it. Everything is unmounted when
# the command ends, and the namespace keeps the mounts from being seen, or
# outliving it, elsewhere.
#
# Holds a shared flock on ROOT.lock meanwhile, so make-rootfs.sh does not
# remove ROOT while it is in use. Exits with the command's status.
set -euo pipefail
if [ "${1:-}" != --in-namespace ]; then
  exec unshare -m --propagation private bash "$0" --in-namespace "$@"
fi
shift
root=${1:?usage: in-rootfs.sh ROOT SRC WORK COMMAND [ARG ...]}
src=${2:?usage: in-rootfs.sh ROOT SRC WORK COMMAND [ARG ...]}
work=${3:?usage: in-rootfs.sh ROOT SRC WORK COMMAND [ARG ...]}
shift 3
[ $# -gt 0 ] || { echo "usage: in-rootfs.sh ROOT SRC WORK COMMAND [ARG ...]" >&2; exit 2; }

exec 6>>"$root.lock"
flock -s 6
[ -f "$root/.vorlaxen-rootfs" ] || { echo "in-rootfs: $root is no complete root filesystem (replaced meanwhile?)" >&2; exit 1; }

top_mnt=$(mktemp -d)
mnt=$top_mnt
mounted=()
cleanup() {
  local i
  for (( i = ${#mounted[@]} - 1; i >= 0; i-- )); do
    umount "${mounted[i]}" || umount -l "${mounted[i]}" || true
  done
  rmdir "$top_mnt"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mount_at() {
  local target=${!#}
  mount "$@"
  mounted+=("$target")
}

# Writes inside (run-tests.php writes beside itself, for one) land in a tmpfs
# above the cached root, which stays untouched.
mount_at -t tmpfs tmpfs "$mnt"
mkdir "$mnt/upper" "$mnt/scratch" "$mnt/root"
mount_at -t overlay overlay -o "lowerdir=$root,upperdir=$mnt/upper,workdir=$mnt/scratch" "$mnt/root"
mnt=$mnt/root
mount_at --bind "$src" "$mnt/vorlaxen/src"
mount -o remount,bind,ro "$mnt/vorlaxen/src"
mount_at --bind "$work" "$mnt/vorlaxen/work"
mount_at -t tmpfs -o mode=1777 tmpfs "$mnt/tmp"
mount_at -t tmpfs -o mode=1777 tmpfs "$mnt/dev/shm"

status=0
env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/tmp LANG=C.UTF-8 TMPDIR=/tmp \
  chroot "$mnt" "$@" || status=$?
exit "$status"
