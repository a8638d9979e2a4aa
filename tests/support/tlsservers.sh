#!/usr/bin/env bash
# The TLS servers of the tests: one nginx on 127.0.0.1, serving FOLDER/site over https once for each
# server certificate of tests/support/certificates, each on a port of its own. ctest runs it on the Linux host
# around the tests that need it (a fixture, tests/CMakeLists.txt), for the Windows suite under Wine
# too: there Qt's Schannel backend cannot serve TLS (Wine's CertFindChainInStore finds no chain in
# the store Qt imports the certificate and key into: "The certificate provided cannot be used for a
# server"), and a Linux program a Windows one starts under Wine runs detached, with no pipes to read
# or handle to wait on.
#   tlsservers.sh start FOLDER   starts nginx; writes FOLDER/ports, a line "NAME PORT" per certificate
#   tlsservers.sh stop FOLDER    stops it
set -euo pipefail

certificates="$(cd "$(dirname "$0")" && pwd)/certificates"
names=(valid untrusted-issuer self-signed expired wrong-host)

# stop FOLDER: ends the nginx FOLDER's pid file names, waiting for it at most 5 s.
stop() {
    local folder=$1 pid
    [ -f "$folder/nginx.pid" ] || return 0
    pid=$(cat "$folder/nginx.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$folder/nginx.pid" "$folder/ports"
}

# downgrade NAME: on the valid server, /to-http/PATH redirects to http://, which a client must never follow.
downgrade() {
    [ "$1" = valid ] || return 0
    printf ' location /to-http/ { return 302 http://$host:$server_port$request_uri; }'
}

# config FOLDER FIRST_PORT: nginx.conf with the servers on FIRST_PORT and the ports after it.
config() {
    local folder=$1 port=$2 name
    cat <<CONF
daemon on;
worker_processes 1;
pid $folder/nginx.pid;
error_log $folder/error.log;
events { worker_connections 256; }
http {
    access_log $folder/access.log;
    client_body_temp_path $folder/temp;
    proxy_temp_path $folder/temp;
    fastcgi_temp_path $folder/temp;
    uwsgi_temp_path $folder/temp;
    scgi_temp_path $folder/temp;
    default_type application/octet-stream;
    root $folder/site;
CONF
    for name in "${names[@]}"; do
        printf '    server { listen 127.0.0.1:%s ssl; ssl_certificate %s; ssl_certificate_key %s;%s }\n' \
            "$port" "$certificates/$name.pem" "$certificates/$name.key" "$(downgrade "$name")"
        port=$((port + 1))
    done
    echo "}"
}

start() {
    local folder=$1 attempt first name port
    mkdir -p "$folder/site" "$folder/temp"
    folder=$(cd "$folder" && pwd)
    stop "$folder"
    echo "ok" >"$folder/site/probe.txt"
    # Ports picked at random, tried again elsewhere when one is taken.
    for attempt in $(seq 10); do
        first=$((20000 + RANDOM % 40000))
        config "$folder" "$first" >"$folder/nginx.conf"
        if nginx -p "$folder" -c "$folder/nginx.conf" -e "$folder/error.log" 2>>"$folder/error.log"; then
            port=$first
            for name in "${names[@]}"; do
                echo "$name $port"
                port=$((port + 1))
            done >"$folder/ports"
            return 0
        fi
    done
    echo "nginx did not start on 127.0.0.1 after $attempt tries; its log:" >&2
    cat "$folder/error.log" >&2
    return 1
}

case "${1:-}" in
    start) start "$2" ;;
    stop) stop "$2" ;;
    *) echo "usage: $0 start|stop FOLDER" >&2; exit 2 ;;
esac
