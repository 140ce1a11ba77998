#!/usr/bin/env bash
# Lays out a demo installation below demo/ and starts what has been built.
#   ./demo.sh        install what is missing, build build-release/, lay out demo/, start
#                    (JOBS=N: N compilers at once; default: every core)
#   ./demo.sh stop   stop the demo's supervisors, their workers and the simulated meter
# The programs run with KESTROVA_ROOT=demo/, so every fixed platform path
# (/etc/Kestrova/..., /var/sd/...) lies below it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

src=$(pwd)
root=$src/demo
build=$src/build-release
programs_dir=$root/var/sd/Kestrova
# Stand-ins for the programs that act on the machine (date, hwclock, reboot,
# the init script's restart): the programs the demo starts find them first,
# and they only note their arguments in var/sd/log/standins.log.
standins=$root/standins
# The web server listens here, not on port 80, through Relaymaster's webpanel_args.
web_port=18080
web_user=demo
# The Quorvel server of the output port db/demo.sql configures.
quorvel_port=17010

# The init script on the box starts the two supervisors; they start the rest.
supervisors=(Relaymaster Pollmaster)
programs=(Pollmaster Relaymaster Pollworker Relayworker Webpanel meter-sim)
# The library every program and plug-in shares lies beside the programs; the
# plug-ins in var/sd/pr and var/sd/con find it in ../Kestrova.
foundation=libkestrova_foundation.so

# True while pid runs exactly this program of the demo, by its executable
# (also when the file was replaced since it started).
runs_program() {
  local exe
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  [[ "$exe" == "$2" || "$exe" == "$2 (deleted)" ]]
}

# The pids of the processes running exactly this program. The supervisors and
# their workers are daemons in sessions of their own, so they are found this
# way, never by a name pattern.
pids_of() {
  local pattern link pid
  pattern=$(printf '%s' "$1" | sed 's/[][*?\\]/\\&/g')
  # Processes come and go while find walks /proc, which it reports as errors.
  { find /proc -mindepth 2 -maxdepth 2 -name exe \( -lname "$pattern" -o -lname "$pattern (deleted)" \) \
      2>/dev/null || true; } | while read -r link; do
    pid=${link#/proc/}
    echo "${pid%/exe}"
  done
}

# Sends SIGTERM to every process of a program and waits up to the given
# seconds for them to end; with "kill" the ones still there get SIGKILL.
stop_program() {
  local name=$1 seconds=$2 force=${3:-} program=$programs_dir/$1 pids pid left
  pids=$(pids_of "$program")
  [ -n "$pids" ] || return 0
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq $((seconds * 5))); do
    left=0
    for pid in $pids; do
      if runs_program "$pid" "$program"; then left=1; fi
    done
    [ "$left" -eq 1 ] || break
    sleep 0.2
  done
  for pid in $pids; do
    if ! runs_program "$pid" "$program"; then
      echo "Stopped $name (pid $pid)"
    elif [ -n "$force" ]; then
      kill -KILL "$pid" 2>/dev/null || true
      echo "Killed $name (pid $pid)"
    fi
  done
}

# The supervisors stop their own workers (a second each); whatever is left
# after them (a worker given up after too many restarts) and the simulated
# meter are stopped directly.
stop_demo() {
  local name
  for name in "${supervisors[@]}"; do
    stop_program "$name" 60
  done
  for name in "${programs[@]}"; do
    stop_program "$name" 10 kill
  done
}

# Copies of the tests' argv recorder under the names of the programs that the
# web page's clock set, reboot and restart and the IEC 104 clock command run.
install_standins() {
  local recorder=$build/tests/helpers/argv_recorder name
  rm -rf "$standins"
  mkdir -p "$standins" "$root/etc/init.d" "$root/var/sd/log"
  for name in date hwclock reboot; do
    install -m 0755 "$recorder" "$standins/$name"
  done
  install -m 0755 "$recorder" "$root/etc/init.d/kestrova"
}

# Runs a program as the demo runs its own: below the demo root, with the
# stand-ins first in its PATH.
in_demo() {
  KESTROVA_ROOT=$root PATH=$standins:$PATH ARGV_RECORDER_LOG=$root/var/sd/log/standins.log "$@"
}

sqlite_library() {
  local dir
  dir=$(pkg-config --variable=libdir sqlite3 2>/dev/null || true)
  if [ -n "$dir" ] && [ -e "$dir/libsqlite3.so.0" ]; then
    echo "$dir/libsqlite3.so.0"
    return
  fi
  dpkg -L libsqlite3-0 2>/dev/null | grep -m1 'libsqlite3\.so\.0$' || true
}

# Only what the build and the demo need: the tests' packages are ./test.sh's.
build_release() {
  ./scripts/install-deps.sh demo
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=OFF
  cmake --build "$build" -j "${JOBS:-$(nproc)}"
}

# Copies the regular files of a build directory into an emptied target
# directory (copies, not links: the demo must not change with the next build).
copy_files() {
  local from=$1 to=$2
  rm -rf "$to"
  mkdir -p "$to"
  if [ -d "$from" ]; then
    find "$from" -maxdepth 1 -type f -exec cp -p {} "$to"/ \;
  fi
}

# Writes a sample configuration file with its paths moved below the demo root.
# The data base lives in demo/db/; the SQLite library is the system's own.
# The output ports' servers listen on every interface: only 127.0.0.1 may connect.
# The files hold passwords, keys and password hashes: they are made readable
# by their owner only, also where an earlier run left a file of another mode.
write_config() {
  local sample=$1 target=$2 sqlite=$3
  rm -f "$target"
  (umask 077 && awk -v root="$root" -v db="$root/db/kestrova.db" -v sqlite="$sqlite" '
    BEGIN { FS = ":\t"; OFS = ":\t" }
    /^#/ || NF < 2 { print; next }
    $1 == "pathtodb" { $2 = db }
    $1 == "pathtos3" { $2 = sqlite }
    $1 == "allowed_peers" { $2 = "127.0.0.1" }
    $1 != "pathtodb" && $1 != "pathtos3" && $2 ~ /^\// { $2 = root $2 }
    { print }
  ' "$sample" > "$target")
}

# The programs' configuration files and the plug-ins' settings.
write_configs() {
  local sqlite=$1 name
  mkdir -p "$root/etc/Kestrova"
  for name in Pollmaster Relaymaster Webpanel; do
    write_config "conf/$name.conf" "$root/etc/Kestrova/$name.conf" "$sqlite"
  done
  install -m 0600 conf/Plugins.conf "$root/etc/Kestrova/Plugins.conf"
}

# The data base is made anew from the project's scripts at every run. It holds
# the meters' passwords: only its owner may read it (SQLite gives its journal
# the same mode).
make_database() {
  local db=$root/db/kestrova.db
  mkdir -p "$root/db"
  rm -f "$db.new"
  (umask 077 && sqlite3 -batch -bail -init /dev/null "$db.new" < db/schema.sql &&
    sqlite3 -batch -bail -init /dev/null "$db.new" < db/demo.sql)
  rm -f "$db-journal" "$db-wal" "$db-shm"
  mv -f "$db.new" "$db"
}

lay_out() {
  local sqlite=$1 name
  mkdir -p "$root/etc/Kestrova" "$root/var/sd/log" "$root/var/sd/din" "$root/tmp" \
           "$programs_dir/html"
  write_configs "$sqlite"
  make_database
  configure_web
  install_standins
  copy_files "$build/plugins/drivers" "$root/var/sd/pr"
  copy_files "$build/plugins/connections" "$root/var/sd/con"
  for name in "${programs[@]}" "$foundation"; do
    rm -f "$programs_dir/$name"
    [ -f "$build/bin/$name" ] && cp -p "$build/bin/$name" "$programs_dir/$name"
  done
  install_paradox
  return 0
}

# The Paradox maket loads pxlib from var/sd/Kestrova/libs/pxlib.so (Debian's
# pxlib1) and copies the table template the build made.
install_paradox() {
  local pxlib
  pxlib=$(dpkg -L pxlib1 2>/dev/null | grep -m1 'libpx\.so\.0$' || true)
  mkdir -p "$programs_dir/libs" "$programs_dir/database"
  if [ -n "$pxlib" ]; then
    ln -sfn "$pxlib" "$programs_dir/libs/pxlib.so"
  fi
  if [ -f "$build/data/ParadoxMaket.db" ]; then
    cp -p "$build/data/ParadoxMaket.db" "$programs_dir/database/ParadoxMaket.db"
  fi
}

# The pages go to the document root the demo's Webpanel.conf names; the web
# server gets a non-privileged port and one demo user with a fresh password
# (a SHA-512 crypt hash, level 0: may change things).
configure_web() {
  rm -rf "$programs_dir/html"
  mkdir -p "$programs_dir/html"
  cp -R www/. "$programs_dir/html/"
  sed -i "s|^webpanel_args:.*|webpanel_args:\t-p $web_port|" "$root/etc/Kestrova/Relaymaster.conf"
  web_password=$(openssl rand -hex 6)
  printf '%s:\t%s@0\n' "$web_user" "$(openssl passwd -6 "$web_password")" >> "$root/etc/Kestrova/Webpanel.conf"
}

# The demo's meter: a simulated SL7000 where db/demo.sql polls it, on
# 127.0.0.1:17001 at HDLC address 17 (the meter's CallNum).
start_meter() {
  [ -x "$programs_dir/meter-sim" ] || return 0
  # exec: the background job becomes the meter itself, so $! is its pid.
  in_demo exec nohup "$programs_dir/meter-sim" --meter sl7000 --tcp 17001 --address 17 \
    >"$root/var/sd/log/meter-sim.out" 2>&1 &
  echo "Started the simulated SL7000 on 127.0.0.1:17001 (pid $!)"
}

# Relaymaster is started only once there is something for it to run.
start_programs() {
  local name started=0
  start_meter
  for name in "${supervisors[@]}"; do
    [ -x "$programs_dir/$name" ] || continue
    if [ "$name" = Relaymaster ] && [ ! -x "$programs_dir/Relayworker" ] && [ ! -x "$programs_dir/Webpanel" ]; then
      continue
    fi
    in_demo exec nohup "$programs_dir/$name" >"$root/var/sd/log/$name.out" 2>&1 &
    echo "Started $name"
    started=1
  done
  if [ "$started" -eq 0 ]; then
    echo "No supervisor is built yet."
  fi
  if [ -x "$programs_dir/Relaymaster" ] && [ -x "$programs_dir/Relayworker" ]; then
    echo "Relaymaster runs one Relayworker per output port: the Quorvel server of port 2 on port $quorvel_port of every"
    echo "interface of this machine, letting only 127.0.0.1 in;"
    echo "its log is var/sd/log/<day>/Relayworker_id2.log (the worker's own lines in Relayworker_id02.log)."
  fi
  if [ -x "$programs_dir/Webpanel" ] && [ -x "$programs_dir/Relaymaster" ]; then
    echo "Relaymaster starts Webpanel on port $web_port of every interface of this machine: anyone who reaches it"
    echo "reaches the login page. http://127.0.0.1:$web_port/  (user $web_user, password $web_password)"
  fi
  if [ -x "$programs_dir/Pollmaster" ]; then
    echo "Pollmaster waits 15 s, then runs as a daemon with one Pollworker per polling port;"
    echo "its log is var/sd/log/<day>/Poller.log, the workers' Pollworker_idNN.log."
  fi
}

count_files() {
  find "$1" -maxdepth 1 -type f | wc -l
}

report() {
  local sqlite=$1 tables
  tables=$(sqlite3 -batch -init /dev/null "$root/db/kestrova.db" \
    "SELECT count(*) FROM sqlite_master WHERE type='table';")
  cat <<EOF

Demo root: $root  (programs run with KESTROVA_ROOT=$root)
  configuration   etc/Kestrova/Pollmaster.conf, Relaymaster.conf, Webpanel.conf, Plugins.conf
  data base       db/kestrova.db ($tables tables, from db/schema.sql and db/demo.sql)
  SQLite library  $sqlite
  meter drivers   var/sd/pr/ ($(count_files "$root/var/sd/pr") plug-ins)
  connections     var/sd/con/ ($(count_files "$root/var/sd/con") plug-ins)
  programs        var/sd/Kestrova/ ($(find "$programs_dir" -maxdepth 1 -type f ! -name "$foundation" | wc -l) programs, and $foundation)
  web pages       var/sd/Kestrova/html/ (from www/), http://127.0.0.1:$web_port/
  logs            var/sd/log/
  stand-ins       standins/ (date, hwclock, reboot) and etc/init.d/kestrova only note their
                  arguments in var/sd/log/standins.log: the web page's clock set, reboot and
                  restart never act on this machine
The first polling pass starts about 75 s after Pollmaster. Then see the meter's data:
  sqlite3 $root/db/kestrova.db 'select count(*) from d_GR; select * from d_AUTOREAD limit 8;
    select * from d_multim; select * from d_Jurnal;'
Ask the Quorvel server as an upper system would (the version request; the reply is 00 01 00 00 00 01 00):
  python3 -c 'import socket; s = socket.create_connection(("127.0.0.1", $quorvel_port)); s.sendall(bytes([1] + [0] * 16 + [1])); print(s.recv(64).hex(" "))'
Stop with: ./demo.sh stop  (stops the supervisors, which stop their workers, and the meter)
EOF
}

# Sourced (by the tests), it only defines the above.
[[ "${BASH_SOURCE[0]}" == "$0" ]] || return 0

case "${1:-start}" in
  start)
    build_release
    stop_demo
    sqlite=$(sqlite_library)
    if [ -z "$sqlite" ]; then
      echo "Cannot find libsqlite3.so.0 (package libsqlite3-0)" >&2
      exit 1
    fi
    lay_out "$sqlite"
    start_programs
    report "$sqlite"
    ;;
  stop)
    stop_demo
    ;;
  *)
    echo "usage: $0 [stop]" >&2
    exit 2
    ;;
esac
