#!/usr/bin/env bash
# Requests per second through nginx and php-fpm (the web-server stage's setup,
# server.sh), one lookup a request as a site's page does it, in each lookup
# mode: through the functions (open, choose the mode, look up, close) and
# through the database object (new Vorlaxen\Database, lookup, the object let
# go at the end of the request); beside them the peer's reader
# (MaxMind\Db\Reader, php8.2-maxminddb) on the MMDB twin of the same data in
# the same pool, and the same page without a lookup (the server's floor).
#
#   scripts/fpm/bench.sh --module SO --db FILE.bin --mmdb FILE.mmdb [--rounds N] [--seconds S]
#
# wrk drives 32 connections with random IPv4 and IPv6 addresses; the pages
# alternate over the rounds, and each figure is the median of its rounds.
# Runs in a mount namespace of its own with its own /dev/shm.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
module= db= mmdb= rounds=3 seconds=3
while [ $# -gt 0 ]; do
  case $1 in
    --module) module=$2; shift 2 ;;
    --db) db=$2; shift 2 ;;
    --mmdb) mmdb=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "usage: $0 --module SO --db FILE.bin --mmdb FILE.mmdb [--rounds N] [--seconds S]" >&2; exit 2 ;;
  esac
done
[ -f "$module" ] && [ -f "$db" ] && [ -f "$mmdb" ] || { echo "$0: --module, --db and --mmdb name files" >&2; exit 2; }
for tool in nginx php-fpm8.2 wrk; do
  command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install nginx php8.2-fpm wrk" >&2; exit 1; }
done

if [ "${VORLAXEN_FPM_PRIVATE_SHM:-}" != 1 ]; then
  exec unshare -m --propagation private env VORLAXEN_FPM_PRIVATE_SHM=1 \
    bash -c 'mount -t tmpfs -o mode=1777,size=1g tmpfs /dev/shm && exec bash "$0" "$@"' "$0" \
    --module "$module" --db "$db" --mmdb "$mmdb" --rounds "$rounds" --seconds "$seconds"
fi

work=$(mktemp -d)
chmod 0755 "$work"
# shellcheck source=server.sh
source "$here/server.sh"
trap 'fpm_server_stop; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
FPM_EXTRA_MODULES=maxminddb fpm_server_start "$work/server" "$module" 8
install -m 0644 "$db" "$work/server/db/proxy.bin"
install -m 0644 "$mmdb" "$work/server/db/peer.mmdb"

pages=('floor:/floor.php?ip=' 'file:/answer.php?mode=file&ip=' 'cache:/answer.php?mode=cache&ip='
       'shared:/answer.php?mode=shared&ip=' 'object-file:/answer.php?mode=object-file&ip='
       'object-cache:/answer.php?mode=object-cache&ip=' 'object-shared:/answer.php?mode=object-shared&ip='
       'peer:/peer.php?ip=')
# Each page once: it must answer, and each mode must load.
for entry in "${pages[@]}"; do
  reply=$(curl -sf "http://127.0.0.1:$FPM_PORT${entry#*:}8.8.8.8") || { echo "${entry%%:*}: no answer" >&2; exit 1; }
  case $reply in
    *'"loaded":false'*|*'"error"'*) echo "${entry%%:*}: the mode did not load: $reply" >&2; exit 1 ;;
  esac
done

: > "$work/figures"
for round in $(seq "$rounds"); do
  for entry in "${pages[@]}"; do
    name=${entry%%:*}
    PAGE=${entry#*:} wrk -t4 -c32 -d"${seconds}s" -s "$here/wrk-addresses.lua" \
      "http://127.0.0.1:$FPM_PORT" > "$work/wrk.txt"
    if grep -q -E 'Non-2xx|Socket errors' "$work/wrk.txt"; then
      echo "$name: errors under load:" >&2
      cat "$work/wrk.txt" >&2
      exit 1
    fi
    echo "$name $(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.txt")" >> "$work/figures"
    echo "round $round: $name $(tail -n1 "$work/figures" | cut -d' ' -f2) requests/s" >&2
  done
done
if grep -q -E 'WARNING|ERROR' "$work/server/log/php-fpm.log" || [ -s "$work/server/log/php-errors.log" ]; then
  echo "the pool's logs show faults:" >&2
  cat "$work/server/log/php-fpm.log" "$work/server/log/php-errors.log" >&2
  exit 1
fi

php -n -r '
$runs = [];
foreach (file($argv[1], FILE_IGNORE_NEW_LINES) as $line) {
    [$name, $rps] = explode(" ", $line);
    $runs[$name][] = (float)$rps;
}
$median = function (array $v) { sort($v); $n = count($v); return $n % 2 ? $v[intdiv($n, 2)] : ($v[$n / 2 - 1] + $v[$n / 2]) / 2; };
$labels = ["floor" => "the page without a lookup", "file" => "vorlaxen, file I/O", "cache" => "vorlaxen, cache memory",
           "shared" => "vorlaxen, shared memory", "object-file" => "vorlaxen object, file I/O",
           "object-cache" => "vorlaxen object, cache memory", "object-shared" => "vorlaxen object, shared memory",
           "peer" => "peer, MaxMind\\Db\\Reader"];
printf("\nnginx + php-fpm (8 workers), 32 connections, one lookup a request (functions: open, mode, vorlaxen_get_all,\n");
printf("close; object: new Vorlaxen\\Database(path, mode), lookup, let go; peer: new Reader, get, close);\n");
printf("requests per second, median [min..max] of %d rounds of %s s:\n", count($runs["floor"]), $argv[2]);
printf("  %-32s %10s %22s %9s\n", "", "median", "[min..max]", "/ peer");
foreach ($labels as $name => $label) {
    $m = $median($runs[$name]);
    printf("  %-32s %10.0f %22s %9.2f\n", $label, $m, sprintf("[%.0f..%.0f]", min($runs[$name]), max($runs[$name])),
           $m / $median($runs["peer"]));
}' "$work/figures" "$seconds"
