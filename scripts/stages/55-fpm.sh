#!/usr/bin/env bash
# The module behind a real web server: Debian's nginx and php-fpm on loopback
# (scripts/fpm/), a static pool of 8 workers as www-data and a recycled pool,
# the module loaded by the ini file that install-extension.sh writes.
#
# - The example page answers right in each mode.
# - Load: 32 connections, random IPv4 and IPv6 addresses (IPv4 carried in IPv6
#   among them) in all three modes, through the functions and through the
#   database object in the same load, each request opening the database as a
#   site's page does and looking up two addresses; every answer is checked
#   against the range tables the database was built from
#   (scripts/fpm/ranges.php). Halfway, the database is replaced by the
#   documented procedure (a new file, of another type, renamed over the old;
#   the functions' shared area removed as the pool's user; the object's areas
#   of one file each need nothing): requests sent after it ended must answer
#   from the new file, those answered before it began from the old, the
#   others from the old or the new, never a mix within a request. No HTTP error, nothing in the logs, and each
#   worker's descriptors and memory steady from the start of the load to its
#   end.
# - A worker killed with SIGKILL in the middle of a request, once with the
#   functions and once with an object, both in shared memory: only that
#   request fails, and shared memory goes on answering right.
# - A request that opened the old file before the rename and chooses shared
#   memory after the area's removal does not fill the new area from it; an
#   object that has the old file's area mapped keeps answering from it after
#   the new file's area has replaced it.
# - A shared area left by root: the workers answer from the file until root
#   removes it; root's object in shared memory leaves the pool's objects
#   alone.
# - At the end, one area per file in use and user, beside the functions' one.
# The whole stage runs in a mount namespace of its own with its own
# /dev/shm, so the machine's shared area is never touched.
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR

if [ "${VORLAXEN_FPM_PRIVATE_SHM:-}" != 1 ]; then
  exec unshare -m --propagation private env VORLAXEN_FPM_PRIVATE_SHM=1 \
    bash -c 'mount -t tmpfs -o mode=1777,size=256m tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi

for tool in nginx php-fpm8.2 runuser; do
  command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install nginx php8.2-fpm (scripts/deps.sh)" >&2; exit 1; }
done
stage_build vorlaxen-build vorlaxen-shm
module=$("$top/extension/build-module.sh" "$build/extension/module" php-config | tail -n 1)
vorlaxen_build=$build/tools/build/vorlaxen-build
vorlaxen_shm=$build/tools/shm/vorlaxen-shm

start=$(date +%s.%N)
work=$(mktemp -d)
# The pool's user reads the pages and the database below it.
chmod 0755 "$work"
# shellcheck source=../fpm/server.sh
source "$top/scripts/fpm/server.sh"
finish() {
  local status=$?
  fpm_server_stop
  if [ "$status" -ne 0 ] && [ -d "$work/server/log" ]; then
    for log in "$work"/server/log/*; do
      echo "--- last lines of $(basename "$log")" >&2
      tail -n 20 "$log" >&2
    done
  fi
  rm -rf "$work"
}
trap finish EXIT
trap "exit 130" INT TERM HUP

seed=20261222
client=(php -n "$top/scripts/fpm/client.php")
for version in 1 2 3; do
  "${client[@]}" csv "$seed" "$version" > "$work/v$version.csv"
  "$vorlaxen_build" --quiet -o "$work/v$version.bin" "$work/v$version.csv"
done
fpm_server_start "$work/server" "$module" 8
server=$work/server
db=$server/db
install -m 0644 "$work/v1.bin" "$db/proxy.bin"

# The documented update: the new file ($1) beside the live one and renamed
# over it; then the functions' shared area removed as the pool's user, in its
# /dev/shm. The objects' areas, one per file, need no removal.
cat > "$work/update.sh" <<EOF
set -e
install -m 0644 "\$1" "$db/.proxy.bin.new"
mv -f "$db/.proxy.bin.new" "$db/proxy.bin"
runuser -u www-data -- $FPM_PHP -r 'vorlaxen_delete_shm();'
EOF
remove_area() {
  runuser -u www-data -- $FPM_PHP -r 'vorlaxen_delete_shm();'
}
# The objects' areas of one file each: /dev/shm/Vorlaxen_<uid>_..., one a line
# as "owner name".
per_file_areas() {
  find /dev/shm -maxdepth 1 -name 'Vorlaxen_*' ! -name Vorlaxen_Shm -printf '%u %f\n' | sort
}

# Each worker of the main pool: pid, open descriptors, resident memory (kB).
snapshot() {
  local pid
  for pid in $(fpm_pool_pids main); do
    echo "$pid $(find "/proc/$pid/fd" -mindepth 1 | wc -l) $(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")"
  done | sort
}

# Log lines that show a fault: php-fpm's warnings and errors (a worker's
# output is a warning), anything in the PHP error log, nginx's warnings and
# errors.
log_faults() {
  grep -E 'WARNING|ERROR|ALERT' "$server/log/php-fpm.log" || true
  cat "$server/log/php-errors.log"
  grep -E '\[(warn|error|crit|alert|emerg)\]' "$server/log/nginx-error.log" || true
}

echo "example page"
"${client[@]}" example "$FPM_PORT" "$seed" 1 192.0.2.1 10.1.2.3 2001:db8::1 ::ffff:192.0.2.40

echo "warm-up: 4,000 requests"
"${client[@]}" load --port "$FPM_PORT" --seed "$seed" --requests 4000 --connections 32 --version 1 \
  --recycle-share 4 --deadline 20
snapshot > "$work/before"

echo "load: 60,000 requests on 32 connections, the database replaced halfway"
"${client[@]}" load --port "$FPM_PORT" --seed "$seed" --requests 60000 --connections 32 --version 1 \
  --next 2 --update "bash $work/update.sh $work/v2.bin" --update-at 30000 --recycle-share 4 --deadline 60
snapshot > "$work/after"

echo "main pool workers (pid, descriptors, VmRSS kB) before and after the load:"
join "$work/before" "$work/after" | awk '{ printf "  %s: %s -> %s fds, %s -> %s kB\n", $1, $2, $4, $3, $5 }'
# The static pool keeps its workers; each keeps its descriptors, and its
# memory grows by less than 8 MB.
awk 'NR == FNR { fd[$1] = $2; rss[$1] = $3; next }
     !($1 in fd) { print "  worker " $1 " is new"; bad = 1 }
     ($1 in fd) && $2 != fd[$1] { print "  worker " $1 ": descriptors " fd[$1] " -> " $2; bad = 1 }
     ($1 in rss) && $3 - rss[$1] > 8192 { print "  worker " $1 ": VmRSS " rss[$1] " -> " $3 " kB"; bad = 1 }
     END { exit bad }' "$work/before" "$work/after" || { echo "workers not steady" >&2; exit 1; }
[ "$(wc -l < "$work/before")" -eq 8 ] || { echo "expected 8 workers in the main pool" >&2; exit 1; }
faults=$(log_faults)
if [ -n "$faults" ]; then
  echo "the logs show faults:" >&2
  echo "$faults" >&2
  exit 1
fi
echo "  logs clean"

echo "per-file areas after the update under load: $(per_file_areas | wc -l)"

kills=0
for api in functions object; do
  echo "a worker killed with SIGKILL in the middle of a request ($api, shared memory)"
  "${client[@]}" load --port "$FPM_PORT" --seed "$seed" --requests 20000 --connections 32 --version 2 --kill "$api" --deadline 30
  kills=$((kills + 1))
  fpm_wait 50 bash -c "[ \$(cat /proc/$FPM_PID/task/$FPM_PID/children | wc -w) -eq 12 ]" ||
    { echo "php-fpm did not replace the killed worker" >&2; exit 1; }
  # The only faults in the logs: the killed workers' ends and their requests'.
  faults=$(log_faults | grep -v -E 'child [0-9]+ exited on signal 9 \(SIGKILL\)|hold=8000' || true)
  if [ -n "$faults" ] || [ "$(log_faults | grep -c 'exited on signal 9')" -ne "$kills" ]; then
    echo "the logs show other faults:" >&2
    log_faults >&2
    exit 1
  fi
done
"${client[@]}" load --port "$FPM_PORT" --seed "$seed" --requests 3000 --connections 32 --version 2 --deadline 20

# A request that opened the old file before the rename and chooses shared
# memory after the removal, when no other request has made a new area yet,
# must not fill the area from the old file: it answers from the file it
# opened, and the requests after it from the new file, in every mode.
ask() {
  curl -sf "http://127.0.0.1:$FPM_PORT/answer.php?mode=$1&ip=$2${3:-}"
}
# An object that mapped the old file's area before the rename keeps reading
# it after a request for the new file has filled that file's area and removed
# the old one's name.
echo "requests that opened the old file before the rename, in a quiet pool"
ask shared 192.0.2.1 '&hold_open=1500' > "$work/slow" &
slow=$!
ask object-shared 192.0.2.1 '&hold=1500' > "$work/slow-object" &
slow_object=$!
sleep 0.5
install -m 0644 "$work/v3.bin" "$db/.proxy.bin.new"
mv -f "$db/.proxy.bin.new" "$db/proxy.bin"
remove_area
reply=$(ask object-shared 2001:db8::1)
[ "$("${client[@]}" which "$seed" 2001:db8::1 "$reply" 2 3)" = 3 ] ||
  { echo "after the update, an object in shared memory did not answer from the new file: $reply" >&2; exit 1; }
[ "$(per_file_areas | wc -l)" -eq 1 ] ||
  { echo "the new file's area did not replace the old one's:" >&2; per_file_areas >&2; exit 1; }
wait "$slow" "$slow_object"
for request in slow slow-object; do
  held=$("${client[@]}" which "$seed" 192.0.2.1 "$(cat "$work/$request")" 2 3)
  [ "$held" = 2 ] || { echo "the $request request that opened the old file answered from version $held" >&2; exit 1; }
done
for mode in shared file cache object-shared object-file object-cache; do
  for address in 192.0.2.1 2001:db8::1; do
    reply=$(ask "$mode" "$address")
    [ "$("${client[@]}" which "$seed" "$address" "$reply" 2 3)" = 3 ] ||
      { echo "after the update, $mode $address did not answer from the new file: $reply" >&2; exit 1; }
  done
done
echo "  those requests answered from the file they opened; every later one from the new file, in each mode and API"

# Every change of the file gives the objects' area a new name. A worker lets
# go of the mapping of a displaced area once none of its requests uses it
# and it sees the name gone: when its last request using it ends, or at its
# next choice of shared memory. So however many updates there were, a worker
# keeps at most the mappings it used before its last choice, and /dev/shm
# holds the live areas. Bound: after the load that follows the last update
# (every worker of the main pool answers some of it; the recycled pool's
# workers are new), no worker keeps a mapping of an area whose name is gone,
# and /dev/shm holds at most three copies of the file (the functions' area,
# the object's of the live file, one area in the making) plus 1 MB.
echo "the objects' areas after 10 updates (rename, touch, chmod in turn), each under load"
displaced_mappings() {
  local pid total=0 n
  for pid in $(fpm_pool_pids main) $(fpm_pool_pids recycle); do
    n=$(grep -c '/dev/shm/Vorlaxen_.*(deleted)' "/proc/$pid/maps" 2>/dev/null || true)
    total=$((total + n))
  done
  echo "$total"
}
for round in 1 2 3 4 5 6 7 8 9 10; do
  case $((round % 3)) in
    1) install -m 0644 "$work/v3.bin" "$db/.proxy.bin.new" && mv -f "$db/.proxy.bin.new" "$db/proxy.bin" ;;
    2) touch "$db/proxy.bin" ;;
    0) chmod 0640 "$db/proxy.bin" && chgrp www-data "$db/proxy.bin" && chmod 0644 "$db/proxy.bin" ;;
  esac
  # The functions' one area records the file it was filled from: a changed
  # file is refused it until it is removed, as the documented update does.
  remove_area
  "${client[@]}" load --port "$FPM_PORT" --seed "$seed" --requests 2000 --connections 32 --version 3 \
    --recycle-share 4 --deadline 20 >/dev/null
done
file_kb=$(( $(stat -c %s "$db/proxy.bin") / 1024 ))
shm_kb=$(df -k --output=used /dev/shm | tail -n 1 | tr -d ' ')
echo "  /dev/shm: $shm_kb kB used (file: $file_kb kB); mappings of displaced areas in the pool: $(displaced_mappings)"
[ "$(displaced_mappings)" -eq 0 ] || { echo "workers keep mappings of displaced areas" >&2; exit 1; }
if [ "$shm_kb" -gt $((3 * file_kb + 1024)) ]; then
  echo "/dev/shm grew with the updates:" >&2
  ls -l /dev/shm >&2
  for maps in /proc/[0-9]*/maps; do
    pid=${maps#/proc/}; pid=${pid%/maps}
    grep '/dev/shm/.*(deleted)' "$maps" 2>/dev/null | sed "s|^|  $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null || true) ($pid): |" >&2 2>/dev/null || true
  done
  exit 1
fi

echo "a shared area that root left behind"
# The workers cannot use another user's area: shared memory falls back to
# the file until root removes it.
$FPM_PHP -r 'vorlaxen_delete_shm(); vorlaxen_open($argv[1]) && vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY) || exit(1);' "$db/proxy.bin"
answer=$(ask shared 192.0.2.1)
expected=$("${client[@]}" expect "$seed" 3 192.0.2.1)
php -n -r '$a = json_decode($argv[1], true); exit($a["loaded"] === false && $a["fields"] === json_decode($argv[2], true) ? 0 : 1);' \
  "$answer" "$expected" || { echo "unexpected answer beside root's area: $answer" >&2; exit 1; }
$FPM_PHP -r 'vorlaxen_delete_shm();'
answer=$(ask shared 192.0.2.1)
php -n -r '$a = json_decode($argv[1], true); exit($a["loaded"] === true && $a["fields"] === json_decode($argv[2], true) ? 0 : 1);' \
  "$answer" "$expected" || { echo "unexpected answer after root removed its area: $answer" >&2; exit 1; }
echo "  loaded false beside root's area, true once root removed it; right answers both times"
# Root's object in shared memory has an area of root's own.
$FPM_PHP -r 'new Vorlaxen\Database($argv[1], Vorlaxen\Database::SHARED_MEMORY);' "$db/proxy.bin"
for address in 192.0.2.1 2001:db8::1; do
  reply=$(ask object-shared "$address")
  [ "$("${client[@]}" which "$seed" "$address" "$reply" 3)" = 3 ] ||
    { echo "beside root's area, an object in shared memory answered $reply" >&2; exit 1; }
done
echo "  the pool's objects in shared memory answer right beside root's object's area"

# What an operator sees: the functions' area, and one area per file in use
# and user (the pool's and root's of the live file); the replaced files'
# areas are gone.
echo "vorlaxen-shm list:"
"$vorlaxen_shm" list | sed 's/^/  /'
www_uid=$(id -u www-data)
areas=$(per_file_areas)
if [ "$(find /dev/shm -maxdepth 1 -name 'Vorlaxen_Shm' -user www-data | wc -l)" -ne 1 ] ||
   [ "$(echo "$areas" | grep -c "^www-data Vorlaxen_${www_uid}_")" -ne 1 ] ||
   [ "$(echo "$areas" | grep -c '^root Vorlaxen_0_')" -ne 1 ] || [ "$(echo "$areas" | wc -l)" -ne 2 ]; then
  echo "expected /Vorlaxen_Shm of www-data and one area of the live file for www-data and for root:" >&2
  ls -l /dev/shm >&2
  exit 1
fi
echo "  /Vorlaxen_Shm and one area of the live file per user"

# The log check above sees warnings: a lookup without an open database warns.
curl -sf "http://127.0.0.1:$FPM_PORT/warn.php" >/dev/null
fpm_wait 20 grep -q 'open db file with vorlaxen_open() before using this function' "$server/log/php-errors.log" ||
  { echo "a worker's warning did not reach the log" >&2; exit 1; }

echo "fpm stage: $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
