# nginx and php-fpm on loopback for the web-server stage and benchmark; sourced.
#
#   fpm_server_start WORK MODULE [WORKERS]
#
# WORK is an empty folder, which becomes the server's root: www/ the pages
# (this folder's www/ and examples/lookup.php are copied there), db/ the
# database (WORK/db/proxy.bin, read by the pool's user), log/ the logs.
# MODULE is the vorlaxen.so to load; it is copied to WORK/ext and loaded by
# the ini file that scripts/install-extension.sh writes, found in
# WORK/conf.d, beside Debian's opcache ini. FPM_EXTRA_MODULES names further
# modules of the engine's own extension folder to load (maxminddb).
#
# Sets FPM_PORT, FPM_PID, NGINX_PID and FPM_PHP (a CLI command line with the
# same ini files, for commands run as the pool's user). fpm_server_stop stops
# both by their pids; call it from an EXIT trap.
FPM_PID=
NGINX_PID=
FPM_WORK=

fpm_server_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fpm_free_port() {
  php -n -r '$s = stream_socket_server("tcp://127.0.0.1:0", $no, $err) or exit(1);
    echo explode(":", stream_socket_get_name($s, false))[1], "\n";'
}

# Waits until a command succeeds, at most $1 tenths of a second.
fpm_wait() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

fpm_server_start() {
  local work=$1 module=$2 workers=${3:-8}
  local top ext_dir name
  top=$(cd "$fpm_server_dir/../.." && pwd)
  ext_dir=$(php -n -r 'echo PHP_EXTENSION_DIR;')
  FPM_WORK=$work
  mkdir -p "$work"
  chmod 0755 "$work"
  mkdir -p "$work"/{run,log,db,www,nginx,ext,conf.d}
  chmod 0755 "$work"/{db,www,ext,conf.d}
  # The workers write the PHP error log as the pool's user.
  install -m 0640 -o www-data -g www-data /dev/null "$work/log/php-errors.log"

  install -m 0644 "$fpm_server_dir"/www/*.php "$top/examples/lookup.php" "$work/www/"
  install -m 0644 "$module" "$work/ext/vorlaxen.so"
  ln -sf "$ext_dir/opcache.so" "$work/ext/opcache.so"
  printf 'zend_extension=opcache.so\nopcache.jit=off\n' > "$work/conf.d/10-opcache.ini"
  # As scripts/install-extension.sh writes it.
  { echo "; priority=20"; cat "$top/extension/vorlaxen.ini"; } > "$work/conf.d/20-vorlaxen.ini"
  for name in ${FPM_EXTRA_MODULES:-}; do
    ln -sf "$ext_dir/$name.so" "$work/ext/$name.so"
    echo "extension=$name.so" > "$work/conf.d/30-$name.ini"
  done
  printf 'extension_dir = %s\n' "$work/ext" > "$work/php.ini"
  chmod 0644 "$work"/php.ini "$work"/conf.d/*.ini

  FPM_PORT=$(fpm_free_port)
  sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$FPM_PORT|g" -e "s|@WORKERS@|$workers|g" \
    "$fpm_server_dir/php-fpm.conf" > "$work/php-fpm.conf"
  sed -e "s|@WORK@|$work|g" -e "s|@PORT@|$FPM_PORT|g" "$fpm_server_dir/nginx.conf" > "$work/nginx.conf"
  cp "$fpm_server_dir/fastcgi.conf" "$work/fastcgi.conf"
  # PHP_INI_SCAN_DIR in place of the system's conf.d, so that no installed
  # module loads.
  FPM_PHP="env PHP_INI_SCAN_DIR=$work/conf.d php -c $work/php.ini"

  PHP_INI_SCAN_DIR=$work/conf.d php-fpm8.2 -F -c "$work/php.ini" -y "$work/php-fpm.conf" &
  FPM_PID=$!
  if ! fpm_wait 100 grep -q 'ready to handle connections' "$work/log/php-fpm.log"; then
    echo "php-fpm did not start:" >&2
    cat "$work/log/php-fpm.log" >&2
    return 1
  fi
  nginx -p "$work/nginx" -e "$work/log/nginx-error.log" -c "$work/nginx.conf" &
  NGINX_PID=$!
  if ! fpm_wait 100 bash -c "exec 3<>/dev/tcp/127.0.0.1/$FPM_PORT"; then
    echo "nginx did not start:" >&2
    cat "$work/log/nginx-error.log" >&2
    return 1
  fi
  echo "nginx (pid $NGINX_PID) on 127.0.0.1:$FPM_PORT, php-fpm (pid $FPM_PID) with $workers workers" >&2
}

# True once a process has ended (gone, or a zombie not yet reaped).
fpm_ended() {
  [ ! -e "/proc/$1" ] || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# The worker pids of one pool, one a line.
fpm_pool_pids() {
  local pool=$1 pid
  for pid in $(cat "/proc/$FPM_PID/task/$FPM_PID/children" 2>/dev/null); do
    if [ "$(tr -d '\0' < "/proc/$pid/cmdline" 2>/dev/null)" = "php-fpm: pool $pool" ]; then
      echo "$pid"
    fi
  done
}

fpm_server_stop() {
  local pid
  for pid in $NGINX_PID $FPM_PID; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in $NGINX_PID $FPM_PID; do
    fpm_wait 100 fpm_ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  NGINX_PID=
  FPM_PID=
}
