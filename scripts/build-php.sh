#!/usr/bin/env bash
# Builds a minimal debug PHP engine from the upstream tarball inside Debian's
# source package and prints its install prefix on the last line of stdout.
#
#   scripts/build-php.sh SERIES FLAVOUR
#     SERIES   8.2 (Debian 12's own) or 8.4 (source package from Debian 13's
#              security suite, whose source is served; only its source is
#              fetched, nothing is installed from there)
#     FLAVOUR  zts       thread-safe engine
#              nts       non-thread-safe engine
#              zts-tsan  thread-safe engine built with ThreadSanitizer
#              source    nothing built: prints the path of the upstream
#                        source tarball (an engine's source tree)
#
# Exits 3 when no version of the source package can be fetched here, 1 when
# a build fails.
#
# The engine goes into $VORLAXEN_PHP_CACHE (default /var/cache/vorlaxen-php),
# outside the checkout, in a prefix named by upstream version and flavour. An
# earlier build there is reused when it was made from the same Debian source
# version with the same configuration.
#
# --enable-tokenizer: gen_stub.php, which checks the module's arginfo, parses with it.
#
# Debian's patched tree is not used: its phpize and php-config come out broken
# under another prefix. The orig tarball is the upstream release, whose
# checksum apt verifies against the signed source index.
set -euo pipefail

series=${1:?usage: build-php.sh SERIES FLAVOUR}
flavour=${2:?usage: build-php.sh SERIES FLAVOUR}
case "$series" in
  8.2) suite=bookworm ;;
  8.4) suite=trixie ;;
  *) echo "build-php.sh: unknown series $series" >&2; exit 2 ;;
esac
case "$flavour" in
  zts|nts|zts-tsan|source) ;;
  *) echo "build-php.sh: unknown flavour $flavour" >&2; exit 2 ;;
esac

cache=${VORLAXEN_PHP_CACHE:-/var/cache/vorlaxen-php}
mkdir -p "$cache/src"
# apt fetches as its own user where it may write.
id _apt >/dev/null 2>&1 && chown _apt "$cache/src"
log() { echo "build-php: $*" >&2; }

# Serialises apt and the shared download folder between concurrent runs.
exec 8>"$cache/.apt.lock"
flock 8

# deb-src entries for a release and its security suite (whose source is the
# newest one served), on the mirrors this machine already uses for bookworm.
# Written into a file of our own, rewritten when what it should say changed.
add_source_entries() {
  local file=/etc/apt/sources.list.d/vorlaxen-src-$1.sources
  local main_uri security_uri keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  local targets suite uri entries=
  targets=$(apt-get indextargets --format '$(IDENTIFIER) $(REPO_URI) $(RELEASE) $(COMPONENT)' 2>/dev/null |
    grep -v "^Sources " | awk '{ print $2, $3, $4 }' | sort -u)
  main_uri=$(awk '$2 == "bookworm" && $3 == "main" { print $1; exit }' <<<"$targets")
  security_uri=$(awk '$2 == "bookworm-security" && $3 == "main" { print $1; exit }' <<<"$targets")
  if [ -z "$main_uri" ]; then
    log "no apt source for bookworm main is configured; cannot add deb-src"
    exit 1
  fi
  for suite in "$1" "$1-security"; do
    uri=$main_uri
    [ "$suite" = "$1" ] || uri=$security_uri
    [ -n "$uri" ] || continue
    # Sources the system itself already lists are not repeated.
    if [ ! -e "$file" ] && apt-get indextargets --format '$(IDENTIFIER) $(RELEASE)' 2>/dev/null |
        grep -q "^Sources $suite\$"; then
      continue
    fi
    entries+=$'\n'"Types: deb-src"$'\n'"URIs: $uri"$'\n'"Suites: $suite"$'\n'"Components: main"
    [ -r "$keyring" ] && entries+=$'\n'"Signed-By: $keyring"
    entries+=$'\n'
  done
  [ -n "$entries" ] || return 0
  entries="# Source packages for building PHP engines (vorlaxen scripts/build-php.sh).$entries"
  [ "$(cat "$file" 2>/dev/null)" != "${entries%$'\n'}" ] || return 0
  printf '%s' "$entries" >"$file"
  log "wrote $file"
  rm -f "$cache/.apt-updated"
}

add_source_entries bookworm
[ "$suite" = trixie ] && add_source_entries trixie

# The archive keeps only the newest point release, so the lists are refreshed
# before the version is chosen (at most once an hour between runs).
if [ -z "$(find "$cache/.apt-updated" -mmin -60 2>/dev/null)" ]; then
  if apt-get update -qq >&2; then
    touch "$cache/.apt-updated"
  else
    log "apt-get update failed; going on with the lists at hand"
  fi
fi

package=php$series
configure_flags=(--disable-all --enable-debug --enable-embed --enable-cli --enable-tokenizer
  --disable-cgi --disable-phpdbg --without-pear)
case "$flavour" in
  zts) configure_flags+=(--enable-zts) ;;
  zts-tsan) configure_flags+=(--enable-zts ax_cv_have_func_attribute_ifunc=no) ;;
esac

# Newest first. A mirror may list a source version that it does not serve (a
# security update's sources, for instance); the next one down is then used.
mapfile -t versions < <(apt-cache showsrc --only-source "$package" 2>/dev/null |
  awk '/^Version:/ { print $2 }' | sort -rV | uniq)
if [ ${#versions[@]} -eq 0 ]; then
  log "no source package $package is known to apt"
  exit 3
fi

# One build per series and flavour at a time; a second run waits, then reuses.
exec 9>"$cache/.php-$series-$flavour.lock"
flock -u 8
flock 9

prefix= version= upstream= orig=
for candidate in "${versions[@]}"; do
  upstream=${candidate#*:}
  upstream=${upstream%-*}
  prefix=$cache/php-$upstream-$flavour
  stamp="$candidate ${configure_flags[*]}"
  if [ "$flavour" != source ] && [ -x "$prefix/bin/php" ] && [ "$(cat "$prefix/.vorlaxen-build" 2>/dev/null)" = "$stamp" ]; then
    log "reusing $prefix ($candidate)"
    echo "$prefix"
    exit 0
  fi
  orig=$cache/src/${package}_$upstream.orig.tar.xz
  flock 8
  if [ ! -s "$orig" ]; then
    log "fetching source package $package=$candidate"
    if ! fetched=$(cd "$cache/src" && apt-get source --download-only -qq "$package=$candidate" 2>&1); then
      log "could not fetch $package=$candidate: $(echo "$fetched" | grep -m1 '^E:' || true)"
    fi
  fi
  flock -u 8
  if [ -s "$orig" ]; then
    version=$candidate
    break
  fi
done
if [ -z "$version" ]; then
  log "no version of $package could be fetched"
  exit 3
fi
if [ "$flavour" = source ]; then
  echo "$orig"
  exit 0
fi

work=$cache/work/php-$upstream-$flavour
rm -rf "$work"
mkdir -p "$work"
tar -xJf "$orig" -C "$work" --strip-components=1

if [ "$flavour" = zts-tsan ]; then
  # RTLD_DEEPBIND puts a module's own symbols before the sanitizer's
  # interceptors; the engine already leaves it out under AddressSanitizer.
  sed -i 's/defined(RTLD_DEEPBIND) && !defined(__SANITIZE_ADDRESS__)/& \&\& !defined(__SANITIZE_THREAD__)/' \
    "$work/Zend/zend_portability.h"
  grep -q 'RTLD_DEEPBIND) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)' \
    "$work/Zend/zend_portability.h" || {
    log "could not adapt Zend/zend_portability.h for ThreadSanitizer"; exit 1; }
  export CFLAGS="-g -O1 -fsanitize=thread" CXXFLAGS="-g -O1 -fsanitize=thread"
  export LDFLAGS="-fsanitize=thread"
fi

log "building PHP $upstream ($flavour) into $prefix"
start=$(date +%s)
rm -rf "$prefix"
(
  cd "$work"
  ./configure --prefix="$prefix" "${configure_flags[@]}" >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; exit 1; }
  make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 60 "$work/make.log" >&2; exit 1; }
  make install >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
)
# run-tests.php runs the phpt suite; keep it with the engine it belongs to.
install -m 0644 "$work/run-tests.php" "$prefix/lib/php/build/run-tests.php"
echo "$stamp" >"$prefix/.vorlaxen-build"
log "built PHP $upstream ($flavour) in $(( $(date +%s) - start ))s on $(nproc) cores"

# Earlier point releases of the same series and flavour are no longer needed.
for old in "$cache"/php-"$series".*-"$flavour"; do
  [ "$old" = "$prefix" ] || [ ! -d "$old" ] || rm -rf "$old"
done
rm -rf "$work"
echo "$prefix"
