# shellcheck shell=bash
# Sourced by the bindings' benchmarks (bench/python.sh, bench/node/run.sh,
# bench/python_instructions.sh, bench/postgresql.sh).

# real_country_database VORLAXEN_BUILD OUT: the real country set
# (scripts/real-data.sh, cached by version) built into OUT, one column as
# its MMDB twin has, and $real set to the set's folder.
real_country_database() {
  real=$("$(dirname "${BASH_SOURCE[0]}")/../scripts/real-data.sh")
  "$1" --quiet --no-header --columns ip_from,ip_to,country_short --date 2026-06-17 -o "$2" \
    "$real/geolite2-country/geolite2-country-ipv4.csv" "$real/geolite2-country/geolite2-country-ipv6.csv"
}

# in_private_shm COMMAND...: runs the command with a /dev/shm of its own
# where root can make one, so that its shared areas meet no others.
in_private_shm() {
  if [ "$(id -u)" = 0 ] && command -v unshare > /dev/null; then
    unshare -m --propagation private sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' sh "$@"
  else
    "$@"
  fi
}
