#!/usr/bin/env bash
# The module on the newest engines: PHP 8.5 and the PHP 8.6 release candidate
# of Debian's experimental suite (NTS; Debian builds no thread-safe PHP and
# serves no source of these), in a root filesystem of Debian unstable of its
# own (scripts/make-rootfs.sh sid, cached; nothing of it is installed on this
# machine). On each the module must build without a compiler warning, pass
# the export and arginfo checks and the whole phpt suite, and run the example
# page (scripts/stages/rootfs-module.sh). Any failure fails the stage.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP

root=$("$top/scripts/make-rootfs.sh" sid | tail -n 1)
for version in 8.5 8.6; do
  bash "$top/scripts/stages/rootfs-module.sh" "$root" "$version"
done
