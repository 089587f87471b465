#!/usr/bin/env bash
# with-postgres.sh <command...>
#
# Runs a command next to a throwaway PostgreSQL server: a fresh cluster in a temporary
# folder, listening on 127.0.0.1 only, on a free port, with password authentication for
# TCP connections. It holds a login role that may create databases and roles, and the template
# database "tovik_template" made from src/database/serverschema.sql. The command sees
#   TOVIK_PG_HOST TOVIK_PG_PORT TOVIK_PG_USER TOVIK_PG_PASSWORD
#   TOVIK_PG_TEMPLATE (tovik_template) TOVIK_PG_ADMIN_DB (postgres)
# and a second login role that may only read the tables of the databases made from the
# template (a user without write permission):
#   TOVIK_PG_READER_USER TOVIK_PG_READER_PASSWORD
# The server is stopped and its folder removed when the command ends, fails or the
# script is interrupted. The exit code is the command's.
#
# TOVIK_PG_SETTINGS, when set, holds server settings that replace the script's own, one
# per line or separated by semicolons (e.g. "max_connections = 100; max_locks_per_transaction
# = 64" for a server configured as a stock one).
#
# When no server can be started the reason is printed and the command runs without
# these variables (the server tests then skip, or fail when CI is set).
set -uo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 <command> [arguments...]" >&2
    exit 2
fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
schema=${TOVIK_SERVER_SCHEMA:-$repo/src/database/serverschema.sql}

pg_user=tovik_test
pg_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
pg_reader=tovik_reader
pg_reader_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
pg_template=tovik_template

workdir=""
datadir=""
bindir=""
server_started=0
server_pid=""
as_owner=()

log() { echo "with-postgres: $*" >&2; }

stop_server() {
    if [[ $server_started -eq 1 ]]; then
        "${as_owner[@]}" "$bindir/pg_ctl" -D "$datadir" -m fast -w -t 30 stop >/dev/null 2>&1 \
            || "${as_owner[@]}" "$bindir/pg_ctl" -D "$datadir" -m immediate -w -t 30 stop >/dev/null 2>&1
        # Last resort: the postmaster of our own cluster, by the id it wrote.
        if [[ -f "$datadir/postmaster.pid" ]]; then
            local pid
            pid=$(head -n1 "$datadir/postmaster.pid" 2>/dev/null || true)
            if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
                kill -KILL "$pid" 2>/dev/null || true
            fi
        fi
        if [[ -n "$server_pid" ]]; then
            kill -0 "$server_pid" 2>/dev/null && kill -KILL "$server_pid" 2>/dev/null
            wait "$server_pid" 2>/dev/null
        fi
        server_pid=""
        server_started=0
    fi
}

cleanup() {
    stop_server
    if [[ -n "$workdir" && -d "$workdir" ]]; then
        rm -rf -- "$workdir"
    fi
}
trap cleanup EXIT

# On a signal the script ends, and the EXIT trap stops the server. A Ctrl-C reaches the
# command as well (same process group); a signal sent to this script alone is acted on
# when the command has ended.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The newest installed server version.
find_bindir() {
    local dir best="" best_version=0 version
    for dir in /usr/lib/postgresql/*/bin; do
        [[ -x "$dir/initdb" && -x "$dir/pg_ctl" && -x "$dir/psql" ]] || continue
        version=$(basename "$(dirname "$dir")")
        version=${version%%.*}
        [[ "$version" =~ ^[0-9]+$ ]] || continue
        if (( version > best_version )); then
            best_version=$version
            best=$dir
        fi
    done
    if [[ -z "$best" ]] && command -v pg_ctl >/dev/null 2>&1 && command -v initdb >/dev/null 2>&1; then
        best=$(dirname "$(command -v pg_ctl)")
    fi
    [[ -n "$best" ]] || return 1
    bindir=$best
}

port_in_use() {
    local port=$1
    if command -v ss >/dev/null 2>&1; then
        [[ -n "$(ss -Htan "( sport = :$port )" 2>/dev/null)" ]]
    else
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
    fi
}

free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$(( 20000 + RANDOM % 30000 ))
        if ! port_in_use "$port"; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# Waits until the server answers (600 tries, a minute or more); false when it ended or
# never answered.
wait_until_ready() {
    for _ in $(seq 1 600); do
        kill -0 "$server_pid" 2>/dev/null || return 1
        if "$bindir/pg_isready" -q -h "$workdir" -p "$port" -d postgres -t 1 >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

psql_admin() {
    "${as_owner[@]}" "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$workdir" -p "$port" "$@"
}

start_server() {
    if ! find_bindir; then
        reason="no PostgreSQL server programs found (install the package postgresql)"
        return 1
    fi
    if [[ ! -r "$schema" ]]; then
        reason="the server schema $schema cannot be read"
        return 1
    fi
    if ! workdir=$(mktemp -d "${TMPDIR:-/tmp}/tovik-pg.XXXXXXXX"); then
        workdir=""
        reason="cannot create a temporary folder"
        return 1
    fi
    datadir=$workdir/data
    if [[ $(id -u) -eq 0 ]]; then
        # The server refuses to run as root; it runs as the postgres user.
        if ! id postgres >/dev/null 2>&1; then
            reason="running as root and there is no postgres user to run the server"
            return 1
        fi
        as_owner=(runuser -u postgres --)
        chown postgres: "$workdir" || { reason="cannot hand $workdir to the postgres user"; return 1; }
    fi
    chmod 700 "$workdir"

    if ! "${as_owner[@]}" "$bindir/initdb" -D "$datadir" -U postgres -E UTF8 --locale=C \
            --auth-local=trust --auth-host=scram-sha-256 >"$workdir/initdb.log" 2>&1; then
        reason="initdb failed:
$(tail -n 20 "$workdir/initdb.log")"
        return 1
    fi
    # A throwaway cluster: no durability needed, many test connections at once.
    cat >>"$datadir/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$workdir'
password_encryption = 'scram-sha-256'
max_connections = 300
fsync = off
synchronous_commit = off
full_page_writes = off
logging_collector = off
# The tests count the calls of the server's own procedural functions.
track_functions = 'pl'
CONF
    # Later lines of the file win over earlier ones.
    if [[ -n "${TOVIK_PG_SETTINGS:-}" ]]; then
        printf '%s\n' "$TOVIK_PG_SETTINGS" | tr ';' '\n' | sed 's/^[[:space:]]*//' >>"$datadir/postgresql.conf"
    fi
    cat >"$datadir/pg_hba.conf" <<'HBA'
local all all                trust
host  all all 127.0.0.1/32   scram-sha-256
HBA

    for _ in 1 2 3 4 5; do
        if ! port=$(free_port); then
            reason="no free port found"
            return 1
        fi
        # The server runs as our child, so that we collect it when it ends.
        "${as_owner[@]}" "$bindir/postgres" -D "$datadir" -p "$port" >>"$workdir/server.log" 2>&1 </dev/null &
        server_pid=$!
        server_started=1
        if wait_until_ready; then
            break
        fi
        # Someone may have taken the port in the meantime; make sure nothing runs, try another.
        stop_server
    done
    if [[ $server_started -ne 1 ]]; then
        reason="the server did not start:
$(tail -n 20 "$workdir/server.log" 2>/dev/null)"
        return 1
    fi

    if ! psql_admin -d postgres >"$workdir/setup.log" 2>&1 <<SQL
CREATE ROLE $pg_user LOGIN CREATEDB CREATEROLE PASSWORD '$pg_password';
CREATE ROLE $pg_reader LOGIN PASSWORD '$pg_reader_password';
CREATE DATABASE $pg_template OWNER $pg_user;
SQL
    then
        reason="creating the test role failed:
$(cat "$workdir/setup.log")"
        return 1
    fi
    # The schema is applied by the test role, as an administrator would with psql -f,
    # so that every object belongs to the role that the tests connect as.
    if ! psql_admin -U "$pg_user" -d "$pg_template" -f - <"$schema" >"$workdir/schema.log" 2>&1; then
        reason="the server schema failed:
$(cat "$workdir/schema.log")"
        return 1
    fi
    # Databases made from the template keep its grants.
    if ! psql_admin -U "$pg_user" -d "$pg_template" -c "GRANT SELECT ON ALL TABLES IN SCHEMA public TO $pg_reader;" \
            >>"$workdir/schema.log" 2>&1; then
        reason="granting the reading role failed:
$(cat "$workdir/schema.log")"
        return 1
    fi
    return 0
}

reason=""
if start_server; then
    export TOVIK_PG_HOST=127.0.0.1
    export TOVIK_PG_PORT=$port
    export TOVIK_PG_USER=$pg_user
    export TOVIK_PG_PASSWORD=$pg_password
    export TOVIK_PG_TEMPLATE=$pg_template
    export TOVIK_PG_ADMIN_DB=postgres
    export TOVIK_PG_READER_USER=$pg_reader
    export TOVIK_PG_READER_PASSWORD=$pg_reader_password
else
    stop_server
    log "PostgreSQL could not be started; running without it."
    [[ -n "$reason" ]] && printf '%s\n' "$reason" | sed 's/^/with-postgres:   /' >&2
    unset TOVIK_PG_HOST TOVIK_PG_PORT TOVIK_PG_USER TOVIK_PG_PASSWORD TOVIK_PG_TEMPLATE TOVIK_PG_ADMIN_DB \
          TOVIK_PG_READER_USER TOVIK_PG_READER_PASSWORD
fi

"$@"
exit $?
