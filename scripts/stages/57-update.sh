#!/usr/bin/env bash
# vorlaxen-update against an HTTPS server on loopback (Python's http.server
# with a certificate made here): a first install, an unchanged file, an
# update that keeps .previous and removes the functions' shared area of the
# old file, CSV files built, a retried 503; and the failures, each of which
# must leave the live file as it was and nothing beside it: a checksum
# mismatch, a truncated download, a stalling server, a damaged database, an
# untrusted certificate, a full disk (a small tmpfs in a mount namespace of
# its own), a second run while one holds the lock, configurations refused.
# Run as root (the full disk needs a mount), in a /dev/shm of its own
# (scripts/test.sh gives one).
source "$(dirname "$0")/common.sh"
top=$VORLAXEN_TOP
build=$VORLAXEN_BUILD_DIR
python=/usr/bin/python3
stage_build vorlaxen-update vorlaxen-build
update=$build/tools/update/vorlaxen-update
vbuild=$build/tools/build/vorlaxen-build
[ -x "$update" ] || { echo "vorlaxen-update was not built (libcurl4-openssl-dev missing?)" >&2; exit 1; }
module=$("$top/extension/build-module.sh" "$build/extension/module" php-config | tail -n1)

work=$(mktemp -d)
server_pid=
holder_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$holder_pid" ] || kill "$holder_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
served=$work/served
live_dir=$work/live
mkdir -p "$served" "$live_dir"

# The data: two versions of the demo database, a small one (fits the small
# tmpfs), a damaged one with a right checksum, and the demo CSV.
"$vbuild" --quiet --type 10 --date 2026-01-01 -o "$served/v1.bin" "$top/data/demo.csv"
"$vbuild" --quiet --type 10 --date 2026-02-01 -o "$served/v2.bin" "$top/data/demo.csv"
"$vbuild" --quiet --type 10 --date 2026-03-01 --no-index -o "$served/small.bin" "$top/data/demo.csv"
head -c 4000 "$served/v1.bin" > "$served/damaged.bin"
cp "$top/data/demo.csv" "$served/demo.csv"
(cd "$served" && sha256sum v1.bin v2.bin small.bin damaged.bin demo.csv > SHA256SUMS &&
  sha256sum v1.bin small.bin > SHA256SUMS.v1)
sum() { sha256sum "$1" | cut -d' ' -f1; }

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
"$python" "$top/tools/update/tests/https_server.py" "$served" "$work/cert.pem" "$work/key.pem" "$work/port" \
  2> "$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.1; done
[ -f "$work/port" ] || { echo "the HTTPS server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
base=https://127.0.0.1:$(cat "$work/port")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# config NAME LINE...: a configuration for the live file, trusting the test
# certificate, with short waits.
config() {
  local name=$1; shift
  {
    echo "path = $live_dir/proxy.bin"
    echo "ca_file = $work/cert.pem"
    echo "retry_wait = 0"
    echo "stall_timeout = 2"
    printf '%s\n' "$@"
  } > "$work/$name.conf"
}

# run NAME EXIT [OPTIONS]: runs the updater with configuration NAME, expects
# the exit status, keeps its JSON summary in $work/NAME.json.
run() {
  local name=$1 expected=$2; shift 2
  local status=0 start=$SECONDS
  "$update" --config "$work/$name.conf" --json "$@" > "$work/$name.json" 2> "$work/$name.err" || status=$?
  echo "  $name: exit $status in $((SECONDS - start)) s"
  if [ "$status" != "$expected" ]; then
    fail "$name: exit $status, expected $expected: $(cat "$work/$name.json" "$work/$name.err")"
  fi
}
# field NAME KEY...: a value of the JSON summary (nested keys in turn).
field() {
  "$python" -c 'import json,sys
v = json.load(open(sys.argv[1]))
for k in sys.argv[2:]:
    v = v[k] if isinstance(v, dict) else None
print("null" if v is None else str(v).lower() if isinstance(v, bool) else v)' "$work/$1.json" "${@:2}"
}
expect() {  # expect NAME WHAT GOT WANTED
  [ "$3" = "$4" ] || fail "$1: $2 is '$3', expected '$4'"
}
# Nothing but the live file, its previous one and the lock in the folder.
expect_clean() {
  local extra
  extra=$(find "$live_dir" -mindepth 1 ! -name proxy.bin ! -name proxy.bin.previous ! -name .proxy.bin.update.lock)
  [ -z "$extra" ] || fail "$1: left behind: $extra"
}
# The live file as it was: content and inode.
live_state() { echo "$(sum "$live_dir/proxy.bin") $(stat -c %i "$live_dir/proxy.bin")"; }

echo "-- a first install, then the same file again"
config first "url = $base/files/v1.bin" "sha256_url = $base/files/SHA256SUMS" "mode = 0640" "group = 0"
run first 0
expect first result "$(field first result)" replaced
expect first content "$(sum "$live_dir/proxy.bin")" "$(sum "$served/v1.bin")"
expect first mode "$(stat -c %a "$live_dir/proxy.bin")" 640
expect first previous "$(field first previous)" null
expect first date "$(field first database date)" 2026-01-01
[ ! -e "$live_dir/proxy.bin.previous" ] || fail "first: a previous file without an old one"
run first 0
expect unchanged result "$(field first result)" unchanged
expect_clean first
"$update" --config "$work/first.conf" | grep -q '^vorlaxen-update: .* is unchanged (' ||
  fail "the text summary is not one line saying unchanged"

echo "-- an update keeps the old file as .previous and removes the functions' area of the old file"
php -n -d extension="$module" -r 'vorlaxen_delete_shm(); vorlaxen_open($argv[1]) && vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY) || exit(1);' \
  "$live_dir/proxy.bin" || fail "the functions' area could not be filled"
[ -e /dev/shm/Vorlaxen_Shm ] || fail "no area to remove"
config second "url = $base/files/v2.bin" "sha256 = $(sum "$served/v2.bin")"
run second 0
expect second result "$(field second result)" replaced
expect second content "$(sum "$live_dir/proxy.bin")" "$(sum "$served/v2.bin")"
expect second previous "$(sum "$live_dir/proxy.bin.previous")" "$(sum "$served/v1.bin")"
expect second "kept mode" "$(stat -c %a "$live_dir/proxy.bin")" 640
expect second "area removed" "$(field second shared_area removed)" true
[ ! -e /dev/shm/Vorlaxen_Shm ] || fail "second: the area of the old file is still there"
# An area of another file stays.
php -n -d extension="$module" -r 'vorlaxen_open($argv[1]) && vorlaxen_open_mem(VORLAXEN_SHARED_MEMORY) || exit(1);' \
  "$served/small.bin" || fail "the functions' area could not be filled"
config third "url = $base/files/v1.bin" "sha256_url = $base/files/SHA256SUMS"
run third 0
expect third "area removed" "$(field third shared_area removed)" false
expect third previous "$(sum "$live_dir/proxy.bin.previous")" "$(sum "$served/v2.bin")"
[ -e /dev/shm/Vorlaxen_Shm ] || fail "third: the area of another file was removed"
php -n -d extension="$module" -r 'vorlaxen_delete_shm();'
expect_clean third

echo "-- CSV files built, and a 503 retried"
config csv "csv_url = $base/flaky/demo.csv" "sha256_url = $base/files/SHA256SUMS" \
  "build_options = --type 10 --date 2026-01-01" "retries = 2"
rm -f "$live_dir/proxy.bin"
run csv 0
expect csv result "$(field csv result)" replaced
expect csv tries "$(field csv tries)" 2
expect csv content "$(sum "$live_dir/proxy.bin")" "$(sum "$served/v1.bin")"
expect_clean csv

echo "-- failures leave the live file as it was"
before=$(live_state)
# name, exit, step, then the configuration's lines.
while IFS='|' read -r name status step lines; do
  [ -n "$name" ] || continue
  eval "config $name $lines"
  run "$name" "$status"
  expect "$name" step "$(field "$name" step)" "$step"
  expect "$name" "live file" "$(live_state)" "$before"
  expect_clean "$name"
done <<EOF
mismatch|1|checksum|"url = $base/files/v2.bin" "sha256 = $(sum "$served/v1.bin")"
not-listed|1|checksum|"url = $base/files/v2.bin" "sha256_url = $base/files/SHA256SUMS.v1"
truncated|1|download|"url = $base/truncated/v2.bin" "sha256 = $(sum "$served/v2.bin")" "retries = 1"
stalled|1|download|"url = $base/stall/v2.bin" "sha256 = $(sum "$served/v2.bin")" "retries = 0"
damaged|1|check|"url = $base/files/damaged.bin" "sha256_url = $base/files/SHA256SUMS"
not-found|1|download|"url = $base/files/none.bin" "sha256 = none"
server-error|1|download|"url = $base/status/500" "sha256 = none" "retries = 1"
EOF
expect truncated tries "$(field truncated tries)" 2
grep -q 'not the expected' "$work/mismatch.json" || fail "mismatch: the error does not say so"
grep -q 'too slow' "$work/stalled.json" || fail "stalled: the error does not say the download stalled: $(cat "$work/stalled.json")"
echo "  stalled: $(field stalled error)"

# An untrusted certificate: the system's authorities do not know the test's.
sed '/^ca_file/d' "$work/second.conf" > "$work/untrusted.conf"
run untrusted 1
grep -qi 'certificate' "$work/untrusted.json" || fail "untrusted: the error does not name the certificate"
expect untrusted "live file" "$(live_state)" "$before"

# A full disk: the folder is a tmpfs that holds the small file but not the
# download.
config full "url = $base/files/v2.bin" "sha256 = $(sum "$served/v2.bin")"
unshare -m --propagation private bash -c '
  set -e
  mount -t tmpfs -o size=256k tmpfs "$1"
  cp "$2" "$1/proxy.bin"
  before=$(sha256sum "$1/proxy.bin")
  status=0
  "$3" --config "$4" --json > "$5" 2>/dev/null || status=$?
  [ "$status" = 1 ] || { echo "full: exit $status"; exit 1; }
  [ "$(sha256sum "$1/proxy.bin")" = "$before" ] || { echo "full: the live file changed"; exit 1; }
  left=$(find "$1" -mindepth 1 ! -name proxy.bin ! -name .proxy.bin.update.lock)
  [ -z "$left" ] || { echo "full: left behind: $left"; exit 1; }
' full "$live_dir" "$served/small.bin" "$update" "$work/full.conf" "$work/full.json" || fail "a full disk"
grep -q 'No space left on device' "$work/full.json" || fail "full: the error does not say the disk is full"

# A run while another holds the lock.
# (the holder is the sleep itself, so that stopping it by its pid ends it)
bash -c 'exec 9>"$1" && flock 9 && exec sleep 60' holder "$live_dir/.proxy.bin.update.lock" &
holder_pid=$!
for _ in $(seq 50); do flock -n "$live_dir/.proxy.bin.update.lock" true || break; sleep 0.1; done
run second 1
expect locked step "$(field second step)" lock
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null || true
holder_pid=
expect locked "live file" "$(live_state)" "$before"

echo "-- configurations refused before anything is fetched"
while IFS='|' read -r name lines; do
  [ -n "$name" ] || continue
  eval "config $name $lines"
  run "$name" 2
  expect "$name" step "$(field "$name" step)" config
done <<EOF
plain-http|"url = http://127.0.0.1/v1.bin" "sha256 = none"
no-checksum|"url = $base/files/v1.bin"
both-sources|"url = $base/files/v1.bin" "csv_url = $base/files/demo.csv" "sha256 = none"
unknown-key|"url = $base/files/v1.bin" "sha256 = none" "colour = red"
EOF

if [ "$failures" -ne 0 ]; then
  echo "vorlaxen-update: $failures checks failed" >&2
  exit 1
fi
echo "vorlaxen-update: every case passed"
