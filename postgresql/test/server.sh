# A private PostgreSQL for the extension's tests and benchmark; sourced as
# root inside a mount namespace of the caller's own (with its own /dev/shm).
#   pg_build BUILD_DIR            builds the extension out of the tree
#   pg_install_private WORK DIR   installs it with `make install` into the
#                                 server's folders, made overlays on a tmpfs
#                                 in WORK: the machine's server is never
#                                 written to
#   pg_start WORK                 initdb as postgres in WORK/data, settings
#                                 from standard input, listening on loopback
#                                 at a free port with its socket in WORK/run;
#                                 exports PGHOST, PGPORT, PGUSER, PGDATABASE
#                                 and sets pg_server_pid
#   pg_restart [NAME=VALUE...]    stops it by its pid and starts it again on
#                                 the same folder and port, with those
#                                 variables in the server's environment
#   pg_stop                       stops it by its pid
# PG_CONFIG names the server's pg_config (default: PostgreSQL 15's).
PG_CONFIG=${PG_CONFIG:-/usr/lib/postgresql/15/bin/pg_config}
pg_extension_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pg_bindir=$("$PG_CONFIG" --bindir)
pg_server_pid=
pg_server_work=

pg_make() {  # pg_make BUILD_DIR TARGET...
  local dir=$1
  shift
  make -s -C "$dir" -f "$pg_extension_dir/Makefile" VPATH="$pg_extension_dir" PG_CONFIG="$PG_CONFIG" "$@"
}

pg_build() {
  mkdir -p "$1"
  pg_make "$1" -j"${VORLAXEN_JOBS:-4}" > "$1/build.log" 2>&1 || { cat "$1/build.log" >&2; return 1; }
}

pg_install_private() {
  local work=$1 build=$2 dir name
  mkdir "$work/layers"
  mount -t tmpfs tmpfs "$work/layers"
  for dir in "$("$PG_CONFIG" --pkglibdir)" "$("$PG_CONFIG" --sharedir)/extension"; do
    name=$(echo "$dir" | tr / _)
    mkdir -p "$work/layers/$name-upper" "$work/layers/$name-scratch"
    mount -t overlay overlay \
      -o "lowerdir=$dir,upperdir=$work/layers/$name-upper,workdir=$work/layers/$name-scratch" "$dir"
  done
  pg_make "$build" install > "$build/install.log" 2>&1 || { cat "$build/install.log" >&2; return 1; }
}

pg_start() {
  local work=$1 settings candidate
  settings=$(cat)
  pg_server_work=$work
  mkdir -m 0700 "$work/data" "$work/run"
  chown postgres: "$work/data" "$work/run"
  runuser -u postgres -- "$pg_bindir/initdb" -A trust -E UTF8 --locale=C -D "$work/data" > "$work/run/initdb.log" 2>&1 ||
    { cat "$work/run/initdb.log" >&2; return 1; }
  echo "include 'private.conf'" >> "$work/data/postgresql.conf"
  for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 40000))
    printf "listen_addresses = '127.0.0.1'\nport = %s\nunix_socket_directories = '%s'\n%s\n" \
      "$candidate" "$work/run" "$settings" > "$work/data/private.conf"
    chown postgres: "$work/data/private.conf"
    if runuser -u postgres -- "$pg_bindir/pg_ctl" -D "$work/data" -l "$work/run/server.log" -w start \
      > "$work/run/pg_ctl.log" 2>&1; then
      pg_server_pid=$(head -n 1 "$work/data/postmaster.pid")
      export PGHOST=$work/run PGPORT=$candidate PGUSER=postgres PGDATABASE=postgres
      return 0
    fi
  done
  cat "$work/run/pg_ctl.log" >&2
  echo "the server did not start" >&2
  return 1
}

pg_restart() {
  pg_stop
  runuser -u postgres -- env "$@" "$pg_bindir/pg_ctl" -D "$pg_server_work/data" -l "$pg_server_work/run/server.log" \
    -w start > "$pg_server_work/run/pg_ctl.log" 2>&1 || { cat "$pg_server_work/run/pg_ctl.log" >&2; return 1; }
  pg_server_pid=$(head -n 1 "$pg_server_work/data/postmaster.pid")
}

pg_stop() {
  [ -n "$pg_server_pid" ] || return 0
  if kill -0 "$pg_server_pid" 2>/dev/null; then
    runuser -u postgres -- "$pg_bindir/pg_ctl" -D "$pg_server_work/data" -w stop -m fast > /dev/null 2>&1 ||
      kill "$pg_server_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pg_server_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  pg_server_pid=
}
