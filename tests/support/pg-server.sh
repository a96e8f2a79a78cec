#!/usr/bin/env bash
# A PostgreSQL server of the tests' own: a cluster in a temporary folder, on 127.0.0.1 and a
# port of its own, its socket inside the folder; nothing of Debian's default cluster is used.
#   pg-server.sh start STATE   makes the cluster (once) and starts it; STATE gets its facts
#   pg-server.sh stop STATE    stops it (the cluster stays, for a start again)
#   pg-server.sh start-again STATE / pg-server.sh remove STATE
#   pg-server.sh newdb STATE NAME   a fresh database NAME owned by the loader's user
# STATE is a file: "dir=…", "port=…", "password=…" lines that the tests read; "ca=…" the
# root certificate the server's is signed by, "wrong_ca=…" another root (it signed nothing the
# server shows), "bench_password=…" the password of velmar_bench, a role that owns nothing.
# The server takes TLS (ssl = on) and plain sessions alike: the loader is what asks for TLS.
# The server refuses to run as root: as root the cluster belongs to the postgres user.
set -euo pipefail
cmd=$1 state=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x $bin/initdb ]] || { echo "pg-server: PostgreSQL's initdb not found (apt-get install postgresql)" >&2; exit 1; }
as_owner() { if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }
read_state() { dir=$(sed -n 's/^dir=//p' "$state"); port=$(sed -n 's/^port=//p' "$state"); }

case $cmd in
  start)
    # What an aborted run left (its server may still run) goes first.
    [[ -f $state ]] && "$0" remove "$state"
    dir=$(mktemp -d /tmp/velmar-pg.XXXXXX)
    chmod 755 "$dir"
    [[ $(id -u) -eq 0 ]] && chown postgres: "$dir"
    # A free port: the kernel picks one, and nothing else is told of it.
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    password="pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
    pwfile=$dir/pw
    printf '%s\n' "$password" >"$pwfile"
    [[ $(id -u) -eq 0 ]] && chown postgres: "$pwfile"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
      --pwfile="$pwfile" -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    rm -f "$pwfile"
    # A root of the tests' own and the server's certificate it signs, for 127.0.0.1 and
    # localhost; a second root that signed nothing of this server's.
    tls=$dir/tls
    mkdir -p "$tls"
    ssl() { openssl "$@" >>"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; exit 1; }; }
    for ca in ca wrong-ca; do
      ssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=velmar test $ca" \
        -keyout "$tls/$ca.key" -out "$tls/$ca.crt"
    done
    ssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$tls/server.key" -out "$tls/server.csr"
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$tls/san.ext"
    ssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial -days 30 \
      -extfile "$tls/san.ext" -out "$tls/server.crt"
    chmod 600 "$tls/server.key"
    chmod 644 "$tls"/*.crt
    [[ $(id -u) -eq 0 ]] && chown -R postgres: "$tls"
    bench_password="bench-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
    printf 'dir=%s\nport=%s\npassword=%s\nca=%s\nwrong_ca=%s\nbench_password=%s\n' "$dir" "$port" "$password" \
      "$tls/ca.crt" "$tls/wrong-ca.crt" "$bench_password" >"$state"
    "$0" start-again "$state"
    # The loader's user and database: the password is what the tests hand it by environment.
    as_owner "$bin/psql" -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
      -c "CREATE ROLE velmar LOGIN PASSWORD '$password'" -c "CREATE DATABASE velmar OWNER velmar" \
      -c "CREATE ROLE velmar_bench LOGIN PASSWORD '$bench_password'" >/dev/null
    ;;
  start-again)
    read_state
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$dir -c fsync=off \
         -c ssl=on -c ssl_cert_file=$dir/tls/server.crt -c ssl_key_file=$dir/tls/server.key" start >/dev/null
    ;;
  stop)
    read_state
    as_owner "$bin/pg_ctl" -D "$dir/data" -w -t 60 -m fast stop >/dev/null
    ;;
  newdb)
    read_state
    as_owner "$bin/psql" -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
      -c "CREATE DATABASE \"$3\" OWNER velmar" >/dev/null
    ;;
  remove)
    [[ -f $state ]] || exit 0
    read_state
    as_owner "$bin/pg_ctl" -D "$dir/data" -w -t 60 -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$dir" "$state"
    ;;
  *) echo "pg-server.sh start|start-again|stop|remove STATE | newdb STATE NAME" >&2; exit 2 ;;
esac
