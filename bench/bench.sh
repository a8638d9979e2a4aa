#!/usr/bin/env bash
# Benchmarks the updater's Download and Install steps against the plain tools
# that do the same job (curl, 7za), on this machine, against a local nginx; and
# a patch: updater-publish against 7za a, its install against the full package's; and a patch
# carrying a delta of a big file against zstd --patch-from and 7za x; and the check and repair of an
# installed mod on Search, and a repair of many small files from a server 50 ms away against the full package;
# and how long the window's event loop is held up while a Search's answer floods it with header lines;
# and release day, a crowd of headless updates against a server that sheds load;
# and a download from a server that throttles each connection, against aria2c with four and curl with one.
# Run it through `./run bench`, which installs what it needs.
#   bench/bench.sh [download|resume|throttled|install|install-many|recover|patch|patch-big|repair|repair-many|header-flood|release-day|all]   BENCH_RUNS=5 by default
#   BENCH_CHECKSUM=1 puts the package's SHA256 in version.ini, so the download also verifies it
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
driver="$build/bench/updater-bench"
headless="$build/bench/headless-update"
publish="$build/tools/updater-publish/updater-publish"
runs="${BENCH_RUNS:-5}"
part="${1:-all}"
case "$part" in
    download | resume | throttled | install | install-many | recover | patch | patch-big | repair | repair-many | header-flood | release-day | all) ;;
    *) echo "usage: $0 [download|resume|throttled|install|install-many|recover|patch|patch-big|repair|repair-many|header-flood|release-day|all]" >&2; exit 64 ;;
esac
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_RUNS must be a positive whole number" >&2; exit 64; }

# Headless, and never through a proxy: the tests' environment, exported for the driver, curl and nginx.
set -a
. "$root/tests/environment.sh"
set +a

echo "Building (Release) in $build ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target updater-bench headless-update updater-publish -j "$(nproc)" >/dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/updater-bench.XXXXXX")
nginx_pid=
proxy_pid=
size=
port=
url=
cleanup() {
    if [ -n "$proxy_pid" ]; then
        kill "$proxy_pid" 2>/dev/null || true
        wait "$proxy_pid" 2>/dev/null || true
    fi
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's workers may run as another user: they must be able to reach the site.
chmod 755 "$tmp"

# The patch part holds a 1 GiB mod, its packages of two versions and an install at once.
case "$part" in
    patch) need_gib=7 ;;
    patch-big) need_gib=9 ;;
    # Each of the crowd's mod folders holds the package and then the installed 64 MiB at once.
    release-day | all) need_gib=$((${BENCH_CROWD:-100} * 3 / 16 + 1)) ;;
    *) need_gib=3 ;;
esac
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((need_gib * 1024 * 1024)) ]; then
    echo "Only $((free_kib / 1024)) MiB free on the file system of $tmp; the benchmark needs about $need_gib GiB." >&2
    echo "Point TMPDIR at a roomier file system." >&2
    exit 1
fi

now_ns() { date +%s%N; }

# Prints "median max" of the numbers given one per line on standard input.
stats() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "n/a n/a"; exit }
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.15g %.15g\n", m, v[NR] }'
}
median() { stats | cut -d' ' -f1; }

# The value of key=... in a driver's result line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 <= b + 0) ? "ok" : "OVER" }'; }

# Runs the driver in the current folder, one window taking the steps $1 in turn
# ("search download", "search download install"); appends each step's figures to its lists, named
# after the step, or "$2-step". The whole process's time counts only for a single step.
run_driver() {
    local -a steps
    read -ra steps <<<"$1"
    local out line list process t0 t1
    t0=$(now_ns)
    if ! out=$("$driver" "${steps[@]}" 2>"$tmp/driver.err"); then
        echo "updater-bench $1 failed:" >&2
        echo "$out" >&2
        cat "$tmp/driver.err" >&2
        exit 1
    fi
    t1=$(now_ns)
    process=$(((t1 - t0) / 1000000))
    while read -r line; do
        list=${2:+$2-}$(field "$line" mode)
        echo "$(field "$line" wall_ms)" >>"$tmp/$list.step"
        echo "$(field "$line" peak_rss_kib)" >>"$tmp/$list.rss"
        echo "$(field "$line" max_gap_ms)" >>"$tmp/$list.gap"
    done <<<"$out"
    local whole=
    if [ ${#steps[@]} -eq 1 ]; then
        echo "$process" >>"$tmp/$list.process"
        whole=" (process $process ms)"
    fi
    sed "s/^/  updater${2:+ ($2)}: /; \$s/\$/$whole/" <<<"$out"
}

report() {
    local mode=$1 tool=$2 ratio_target=$3 rss_target_kib=$4 gap_target=$5
    local step process ref rss gap
    step=$(median <"$tmp/$mode.step")
    ref=$(median <"$tmp/$mode.ref")
    read -r rss_med rss_max < <(stats <"$tmp/$mode.rss")
    read -r gap_med gap_max < <(stats <"$tmp/$mode.gap")
    local ratio process_time='' process_ratio=''
    ratio=$(awk -v a="$step" -v b="$ref" 'BEGIN { printf "%.3f", a / b }')
    # A step that shared its process with others has no process time of its own.
    if [ -f "$tmp/$mode.process" ]; then
        process=$(median <"$tmp/$mode.process")
        process_time="   (whole process incl. Qt start-up: $process ms)"
        process_ratio=$(awk -v a="$process" -v b="$ref" 'BEGIN { printf "   (whole process: %.3f)", a / b }')
    fi
    echo
    echo "== $mode: medians of $runs runs =="
    printf '  updater wall (click to done)  %8s ms%s\n' "$step" "$process_time"
    printf '  %-29s %8s ms\n' "$tool wall" "$ref"
    if [ -n "$ratio_target" ]; then
        printf '  ratio updater/%-15s %8s      target <= %s  %s%s\n' \
            "$tool" "$ratio" "$ratio_target" "$(verdict "$ratio" "$ratio_target")" "$process_ratio"
    else
        printf '  ratio updater/%-15s %8s%s\n' "$tool" "$ratio" "$process_ratio"
    fi
    if [ -n "$rss_target_kib" ]; then
        printf '  peak RSS median / max    %8s / %s KiB   target < %s KiB  %s\n' \
            "$rss_med" "$rss_max" "$rss_target_kib" "$(verdict "$rss_max" $((rss_target_kib - 1)))"
    else
        printf '  peak RSS median / max    %8s / %s KiB\n' "$rss_med" "$rss_max"
    fi
    printf '  event-loop gap median / max %5s / %s ms   target <= %s ms  %s\n' \
        "$gap_med" "$gap_max" "$gap_target" "$(verdict "$gap_max" "$gap_target")"
}

# A port that is free on 127.0.0.1 now.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A zip at $1 of one stored file of $2 random bytes (as head -c counts them): a real package, since one
# that came in several ranges without a checksum is tested with 7za before it counts.
make_random_zip() {
    mkdir -p "$tmp/random-zip" "$(dirname "$1")"
    head -c "$2" /dev/urandom >"$tmp/random-zip/data.bin"
    (cd "$tmp/random-zip" && 7za a -tzip -mx0 "$1" data.bin >/dev/null)
    rm -rf "$tmp/random-zip"
}

# A 1 GiB package of version 2 in $tmp/site, offered to version 1; sets size and, with
# BENCH_CHECKSUM=1, puts its SHA256 in the descriptor.
make_download_site() {
    [ -f "$tmp/site/update/2/update.zip" ] && return 0
    echo
    echo "== download: making a 1 GiB package =="
    mkdir -p "$tmp/site/update/1"
    make_random_zip "$tmp/site/update/2/update.zip" 1G
    size=$(stat -c %s "$tmp/site/update/2/update.zip")
    local checksum_line=
    if [ "${BENCH_CHECKSUM:-0}" = 1 ]; then
        checksum_line="SHA256=$(sha256sum "$tmp/site/update/2/update.zip" | cut -d' ' -f1)"
    fi
    printf '[%%General]\nnewVersion=2\nSize=1 GiB\n%s\n' "$checksum_line" >"$tmp/site/update/1/version.ini"
    chmod -R a+rX "$tmp/site"
    port=$(free_port)
    url="http://127.0.0.1:$port/update/2/update.zip"
}

# Serves folder $1 on $port; the access log gives status, bytes sent, the range asked for and the path.
# $2 and $3, when given, are more directives for the http and the server block.
start_nginx() {
    mkdir -p "$tmp/nginx"
    cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
error_log $tmp/nginx/error.log;
pid $tmp/nginx/nginx.pid;
events { worker_connections 1024; }
http {
    ${2:-}
    log_format transfer '\$status \$body_bytes_sent "\$http_range" \$uri';
    access_log $tmp/nginx/access.log transfer;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    server {
        listen 127.0.0.1:$port;
        root $1;
        ${3:-}
    }
}
CONF
    /usr/sbin/nginx -e "$tmp/nginx/error.log" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' &
    nginx_pid=$!
    local tries=0
    # Any answer, even 403 for the folder itself, means it is up.
    until curl -sI -o /dev/null "http://127.0.0.1:$port/"; do
        tries=$((tries + 1))
        if [ $tries -gt 50 ] || ! kill -0 "$nginx_pid" 2>/dev/null; then
            echo "nginx did not start:" >&2
            cat "$tmp/nginx/error.log" >&2
            exit 1
        fi
        sleep 0.1
    done
}

stop_nginx() {
    kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
}

# A 256 MiB package of version 2 in $tmp/throttled, offered to version 1, as make_download_site does.
make_throttled_site() {
    if [ ! -f "$tmp/throttled/update/2/update.zip" ]; then
        echo
        echo "== throttled: making a 256 MiB package =="
        mkdir -p "$tmp/throttled/update/1"
        make_random_zip "$tmp/throttled/update/2/update.zip" 256M
    fi
    throttled_size=$(stat -c %s "$tmp/throttled/update/2/update.zip")
    [ -f "$tmp/throttled/update/1/version.ini" ] && return 0
    local checksum_line=
    if [ "${BENCH_CHECKSUM:-0}" = 1 ]; then
        checksum_line="SHA256=$(sha256sum "$tmp/throttled/update/2/update.zip" | cut -d' ' -f1)"
    fi
    printf '[%%General]\nnewVersion=2\nSize=256 MiB\n%s\n' "$checksum_line" >"$tmp/throttled/update/1/version.ini"
    chmod -R a+rX "$tmp/throttled"
}

# The bytes nginx sent of update.zip since its access log was emptied.
sent_bytes() {
    awk '$NF ~ /update\.zip$/ { sum += $2 } END { printf "%d\n", sum }' "$tmp/nginx/access.log"
}

# nginx sends each connection at most 4 MB/s, as cheap hosts and object storage often do: the updater's
# Download (several ranges at once), aria2c -x4 -s4 and curl (one connection) fetch the same 256 MiB.
bench_throttled() {
    make_throttled_site
    port=$(free_port)
    local file_url="http://127.0.0.1:$port/update/2/update.zip"
    start_nginx "$tmp/throttled" "" "limit_rate 4m;"
    local i mod t0 t1 sent
    for i in $(seq "$runs"); do
        echo "throttled run $i/$runs"
        mod="$tmp/mod"
        site_mod "$mod"
        : >"$tmp/nginx/access.log"
        (cd "$mod" && run_driver "search download" throttled)
        [ "$(stat -c %s "$mod/update.zip")" = "$throttled_size" ] || { echo "update.zip has the wrong size" >&2; exit 1; }
        cmp -s "$mod/update.zip" "$tmp/throttled/update/2/update.zip" || { echo "update.zip differs" >&2; exit 1; }
        sent=$(sent_bytes)
        echo "$sent" >>"$tmp/throttled.sent"
        echo "  updater sent by nginx: $sent bytes"
        rm -rf "$mod"

        sync
        t0=$(now_ns)
        aria2c -q -x4 -s4 --allow-overwrite=true --auto-file-renaming=false -d "$tmp" -o aria2.out "$file_url"
        t1=$(now_ns)
        [ "$(stat -c %s "$tmp/aria2.out")" = "$throttled_size" ] || { echo "aria2c got the wrong size" >&2; exit 1; }
        rm -f "$tmp/aria2.out"
        echo $(((t1 - t0) / 1000000)) >>"$tmp/throttled.aria2"
        echo "  aria2c -x4: $(((t1 - t0) / 1000000)) ms"

        sync
        t0=$(now_ns)
        curl -s -o "$tmp/curl.out" "$file_url"
        t1=$(now_ns)
        [ "$(stat -c %s "$tmp/curl.out")" = "$throttled_size" ] || { echo "curl got the wrong size" >&2; exit 1; }
        rm -f "$tmp/curl.out"
        echo $(((t1 - t0) / 1000000)) >>"$tmp/throttled.curl"
        echo "  curl:       $(((t1 - t0) / 1000000)) ms"
    done
    stop_nginx

    local step aria curl sent_max rss_med rss_max gap_med gap_max against_aria speedup overhead
    step=$(median <"$tmp/throttled-download.step")
    aria=$(median <"$tmp/throttled.aria2")
    curl=$(median <"$tmp/throttled.curl")
    read -r rss_med rss_max < <(stats <"$tmp/throttled-download.rss")
    read -r gap_med gap_max < <(stats <"$tmp/throttled-download.gap")
    sent_max=$(stats <"$tmp/throttled.sent" | cut -d' ' -f2)
    against_aria=$(awk -v a="$step" -v b="$aria" 'BEGIN { printf "%.3f", a / b }')
    speedup=$(awk -v a="$curl" -v b="$step" 'BEGIN { printf "%.3f", a / b }')
    overhead=$(awk -v a="$sent_max" -v b="$throttled_size" 'BEGIN { printf "%.4f", a / b }')
    {
        echo
        echo "== throttled (nginx limit_rate 4m, 256 MiB): medians of $runs runs =="
        printf '  updater Download (click to done) %8s ms\n' "$step"
        printf '  aria2c -x4 -s4 wall           %8s ms\n' "$aria"
        printf '  curl wall (one connection)    %8s ms\n' "$curl"
        printf '  ratio updater/aria2c          %8s      target <= 1.25  %s\n' "$against_aria" \
            "$(verdict "$against_aria" 1.25)"
        printf '  ratio curl/updater            %8s      target >= 3     %s\n' "$speedup" "$(verdict 3 "$speedup")"
        printf '  bytes sent / package, max     %8s\n' "$overhead"
        printf '  peak RSS median / max    %8s / %s KiB   target < 65536 KiB  %s\n' \
            "$rss_med" "$rss_max" "$(verdict "$rss_max" 65535)"
        printf '  event-loop gap median / max %5s / %s ms   target <= 50 ms  %s\n' \
            "$gap_med" "$gap_max" "$(verdict "$gap_max" 50)"
    } | tee -a "$tmp/summary"
}

# A mod of version 1 in folder $1, served by the site on $port.
site_mod() {
    rm -rf "$1" && mkdir "$1"
    printf '[%%General]\nModName=Bench\nVersion=1\nURL=http://127.0.0.1:%s\n' "$port" >"$1/settings.ini"
    sync
}

bench_download() {
    make_download_site
    start_nginx "$tmp/site"
    local i mod t0 t1
    for i in $(seq "$runs"); do
        echo "download run $i/$runs"
        mod="$tmp/mod"
        site_mod "$mod"
        (cd "$mod" && run_driver "search download")
        [ "$(stat -c %s "$mod/update.zip")" = "$size" ] || { echo "update.zip has the wrong size" >&2; exit 1; }
        rm -rf "$mod"

        sync
        t0=$(now_ns)
        curl -s -o "$tmp/curl.out" "$url"
        t1=$(now_ns)
        [ "$(stat -c %s "$tmp/curl.out")" = "$size" ] || { echo "curl got the wrong size" >&2; exit 1; }
        rm -f "$tmp/curl.out"
        echo $(((t1 - t0) / 1000000)) >>"$tmp/download.ref"
        echo "  curl:    $(((t1 - t0) / 1000000)) ms"
    done
    stop_nginx
    report download curl 1.25 65536 50 | tee -a "$tmp/summary"
}

# The server goes away at about 90 % of the package and comes back at once: the
# updater retries and asks only for the rest. Compared with an uncut download.
bench_resume() {
    make_download_site
    start_nginx "$tmp/site"
    local i mod asked fetched missing
    for i in $(seq "$runs"); do
        echo "resume run $i/$runs"
        mod="$tmp/mod"
        site_mod "$mod"
        (cd "$mod" && run_driver "search download") >/dev/null
        rm -rf "$mod"
        local uncut
        uncut=$(tail -n 1 "$tmp/download.step")

        site_mod "$mod"
        (cd "$mod" && run_driver "search download") &
        local driver_pid=$! tries=0
        # Cut the connections once 90 % is on disk: the blocks written, as the ranges fill a sparse file.
        until [ $(($(stat -c '%b * %B' "$mod/update.zip.part" 2>/dev/null || echo 0))) -ge $((size * 9 / 10)) ]; do
            tries=$((tries + 1))
            [ $tries -lt 20000 ] || { echo "the download never reached 90 %" >&2; exit 1; }
            sleep 0.002
        done
        stop_nginx
        : >"$tmp/nginx/access.log"
        start_nginx "$tmp/site"
        wait "$driver_pid" || { echo "the resumed download failed" >&2; exit 1; }
        [ "$(stat -c %s "$mod/update.zip")" = "$size" ] || { echo "update.zip has the wrong size" >&2; exit 1; }
        cmp -s "$mod/update.zip" "$tmp/site/update/2/update.zip" || { echo "the resumed package differs" >&2; exit 1; }
        rm -rf "$mod"

        # The access log now holds curl's probe and the resumed ranges; one open to the end is the first
        # connection's, which stops where the second range began (the package split in four equal ones).
        read -r asked fetched missing < <(awk -v size="$size" '$3 ~ /^"bytes=/ {
                range = $3; gsub(/[^0-9-]/, "", range); split(range, bound, "-"); last = bound[2]
                if (last == "") for (k = 1; k <= 4; k++) { last = int(size * k / 4) - 1; if (last >= bound[1] + 0) break }
                asked++; fetched += $2; missing += last - bound[1] + 1 }
            END { printf "%d %d %d\n", asked, fetched, missing }' "$tmp/nginx/access.log")
        echo "  resumed $asked ranges: fetched $fetched of $missing missing bytes; $(tail -n 1 "$tmp/download.step") ms against $uncut ms uncut"
        echo $((fetched - missing)) >>"$tmp/resume.extra"
        awk -v a="$(tail -n 1 "$tmp/download.step")" -v b="$uncut" 'BEGIN { printf "%.3f\n", a / b }' >>"$tmp/resume.ratio"
    done
    stop_nginx
    local extra_max ratio
    extra_max=$(stats <"$tmp/resume.extra" | cut -d' ' -f2)
    ratio=$(median <"$tmp/resume.ratio")
    printf '\n== resume: %s runs ==\n  bytes fetched beyond the missing part, max  %s   target <= 1048576  %s\n  time cut and resumed / uncut, median       %s   (includes the retry wait of about 1 s)\n' \
        "$runs" "$extra_max" "$(verdict "$extra_max" 1048576)" "$ratio" | tee -a "$tmp/summary"
}

# A site in folder $1 that offers version 1 the package $2 as version 2, without a patch.
offer_site() {
    mkdir -p "$1/update/1" "$1/update/2"
    ln -f "$2" "$1/update/2/update.zip"
    printf '[%%General]\nnewVersion=2\nSize=%s bytes\n' "$(stat -c %s "$2")" >"$1/update/1/version.ini"
    chmod -R a+rX "$1"
}

# Version 1 of folder $2 installed in folder $1, its URL the folder $3 of the site on $port.
offered_mod() {
    rm -rf "$1" && cp -a "$2" "$1"
    sed -i "s|^URL=.*|URL=http://127.0.0.1:$port/$3|" "$1/settings.ini"
    sync
}

# Version 2's package in zip $1 and version 1 installed in folder $2, with the same $3 files of
# random bytes in nested folders: "large" ones of 70 KiB, so the time goes to writing files, not to
# inflating, or "tiny" ones of 64 to 191 bytes, so it goes to handling so many of them.
make_versions() {
    local zip=$1 installed=$2 count=$3 kind=$4
    [ -f "$zip" ] && return 0
    echo
    echo "== install: making a zip of $count $kind files =="
    python3 - "$tmp/package" "$count" "$kind" <<'PY'
import os, sys
base, count, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for n in range(count):
    if kind == "large":
        folder = os.path.join(base, "data", "set%d" % (n % 10), "part%d" % (n // 10 % 10))
        name, size = "file%04d.bin" % n, 70 * 1024
    else:
        folder = os.path.join(base, "data", "set%02d" % (n % 100), "part%02d" % (n // 100 % 10))
        name, size = "file%06d.lua" % n, 64 + n % 128
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(os.urandom(size))
with open(os.path.join(base, "settings.ini"), "w") as f:
    f.write("[%General]\nModName=Bench\nVersion=2\nURL=http://127.0.0.1:1\n")
PY
    (cd "$tmp/package" && 7za a -tzip -mx=1 -bso0 -bsp0 "$zip" .)
    rm -rf "$tmp/package"
    echo "package: $(du -m "$zip" | cut -f1) MiB"
    # The installed version 1 has the same files, so every one of them is replaced, as in a real update.
    7za x -aoa -bso0 -bsp0 -o"$installed" "$zip"
    printf '[%%General]\nModName=Bench\nVersion=1\nURL=http://127.0.0.1:1\n' >"$installed/settings.ini"
}

# The package of version 2 in $tmp/update.zip, and version 1 installed in $tmp/installed.
make_install_package() {
    make_versions "$tmp/update.zip" "$tmp/installed" 3000 large
}

# Times 7za x -aoa of zip $2 over a copy of installed folder $1, for part $3's reference list.
time_7za_install() {
    local dir="$tmp/ref" t0 t1
    rm -rf "$dir" && cp -a "$1" "$dir"
    cp "$2" "$dir/update.zip"
    sync
    t0=$(now_ns)
    (cd "$dir" && 7za x -aoa update.zip >/dev/null)
    t1=$(now_ns)
    rm -rf "$dir"
    echo $(((t1 - t0) / 1000000)) >>"$tmp/$3.ref"
    echo "  7za:     $(((t1 - t0) / 1000000)) ms"
}

# Installs zip $3 over version 1 in folder $4 with the window, then with 7za x -aoa; the figures go
# to part $1's lists (the driver's as "$2-install" when $2 is given) and are judged by ratio target $5.
# The window first searches and downloads the package from a local server, as a player does.
bench_install_of() {
    local part=$1 prefix=$2 zip=$3 installed=$4 ratio_target=$5
    local i dir
    port=$(free_port)
    offer_site "$tmp/offers/$part" "$zip"
    start_nginx "$tmp/offers"
    for i in $(seq "$runs"); do
        echo "$part run $i/$runs"
        dir="$tmp/mod"
        offered_mod "$dir" "$installed" "$part"
        (cd "$dir" && run_driver "search download install" "$prefix")
        grep -q '^Version=2' "$dir/settings.ini" || { echo "the updater did not install the package" >&2; exit 1; }
        rm -rf "$dir"

        time_7za_install "$installed" "$zip" "$part"
    done
    stop_nginx
    report "$part" 7za "$ratio_target" 65536 50 | tee -a "$tmp/summary"
}

bench_install() {
    make_install_package
    bench_install_of install "" "$tmp/update.zip" "$tmp/installed" 1.25
}

# 100,000 tiny files; no ratio target, the updater's time is shown against 7za's.
bench_install_many() {
    make_versions "$tmp/many.zip" "$tmp/many-installed" 100000 tiny
    bench_install_of many-install many "$tmp/many.zip" "$tmp/many-installed" ""
}

bench_recover() {
    make_install_package
    local i dir
    echo
    echo "== recover: the window's start after an install was killed half-way through its switch =="
    for i in $(seq "$runs"); do
        echo "recover run $i/$runs"
        dir="$tmp/mod"
        rm -rf "$dir" && cp -a "$tmp/installed" "$dir"
        7za x -aoa -bso0 -bsp0 -o"$dir/update.staging" "$tmp/update.zip"
        sync
        (cd "$dir" && run_driver recover)
        grep -q '^Version=1' "$dir/settings.ini" || { echo "the recovery did not restore version 1" >&2; exit 1; }
        rm -rf "$dir"
    done
    read -r rec_med rec_max < <(stats <"$tmp/recover.step")
    printf '\n== recover: medians of %s runs ==\n  window start with 1500 of 3000 files to put back  %s ms (max %s ms)\n' \
        "$runs" "$rec_med" "$rec_max" | tee -a "$tmp/summary"
}

# A mod of about 1 GiB in 2000 files in $tmp/patch/v1, with $port in its URL, and
# its version 2 in $tmp/patch/v2, the unchanged files hard links to version 1's.
make_patch_versions() {
    echo
    echo "== patch: making versions 1 and 2 of a 1 GiB mod of 2000 files =="
    python3 - "$tmp/patch" "http://127.0.0.1:$port" <<'PY'
import os, random, sys
base, url = sys.argv[1], sys.argv[2]
# A fixed layout, so every run measures the same sizes; the bytes are random, so that they count.
layout = random.Random(20261216)
KiB, MiB = 1024, 1024 * 1024

def script():
    return layout.randint(1 * KiB, 16 * KiB)

def texture():
    return int(100 * KiB * 50 ** layout.random())  # 100 KiB to 5 MiB, most of them small

files = {}
for n in range(1200):
    files["scripts/area%02d/script%04d.lua" % (n % 20, n)] = script()
for n in range(500):
    files["config/group%d/setting%03d.cfg" % (n % 10, n)] = script()
for n in range(280):
    files["textures/set%02d/texture%03d.dds" % (n % 14, n)] = texture()
# Twenty archives of 17 to 45 MiB make up the rest of the GiB.
rest = 1024 * MiB - sum(files.values())
weights = [layout.uniform(0.5, 1.5) for _ in range(20)]
for n, weight in enumerate(weights):
    files["archives/pack%02d.pak" % n] = int(rest * weight / sum(weights))

# Version 2: 20 files (1 %) change, 10 are added and 10 removed, among scripts,
# configs and textures; two of the changed textures are of 2 MiB or more. No
# archive changes: one alone would be 2 to 4 % of the package.
small = sorted(p for p in files if p.startswith(("scripts/", "config/")))
textures = sorted(p for p in files if p.startswith("textures/"))
changed = layout.sample([p for p in textures if files[p] >= 2 * MiB], 2)
changed += layout.sample([p for p in textures if p not in changed], 4) + layout.sample(small, 14)
removed = layout.sample([p for p in small if p not in changed], 7)
removed += layout.sample([p for p in textures if p not in changed], 3)
added = {"scripts/area20/script%04d.lua" % n: script() for n in range(1200, 1207)}
added.update({"textures/set%02d/texture%03d.dds" % (n % 14, n): texture() for n in range(280, 283)})

def place(root, path):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    return full

def write(root, path, size):
    with open(place(root, path), "wb") as f:
        f.write(os.urandom(size))

def settings(root, version):
    with open(os.path.join(root, "settings.ini"), "w") as f:
        f.write("[%%General]\nModName=Bench\nVersion=%d\nURL=%s\n" % (version, url))

v1, v2 = os.path.join(base, "v1"), os.path.join(base, "v2")
for path, size in files.items():
    write(v1, path, size)
settings(v1, 1)
for path in files.keys() - removed:
    if path in changed:
        write(v2, path, files[path])
    else:
        os.link(os.path.join(v1, path), place(v2, path))
for path, size in added.items():
    write(v2, path, size)
settings(v2, 2)

def mib(paths, sizes=files):
    return "%.1f MiB" % (sum(sizes[p] for p in paths) / MiB)
print("version 1: %d files, %s; version 2: %d changed (%s), %d added (%s), %d removed (%s)"
      % (len(files) + 1, mib(files), len(changed), mib(changed), len(added), mib(added, added),
         len(removed), mib(removed)))
PY
}

# Every folder and file of mod folder $1 but the updater's own, files with their SHA-256, sorted.
mod_listing() {
    (cd "$1" && find . -mindepth 1 \( -path ./version.ini -o -path './update.zip*' -o -path ./update.staging \
        -o -path ./update.backup -o -path ./update.journal -o -path ./update.work -o -path ./update.installed.ini \
        -o -path ./update.check.cache -o -path ./update.repair \) \
        -prune \
        -o -type d -print -o -type f -exec sha256sum {} +) | LC_ALL=C sort
}

# Publishing version 2 beside version 1 makes a patch from 1 to 2; the window
# downloads that alone and installs it. Publishing is compared with packing the
# same files with 7za, the patch's install with the window's install of the
# full package over version 1.
bench_patch() {
    local work="$tmp/patch" site="$tmp/patch/site" dir="$tmp/patch/mod"
    local i t0 t1 patch full
    port=$(free_port)
    make_patch_versions
    (cd "$work/v1" && 7za a -tzip -mcu=on -bso0 -bsp0 "$work/v1.zip" .)
    for i in $(seq "$runs"); do
        echo "patch publish run $i/$runs"
        # Each time on the site as publishing version 1 left it.
        rm -rf "$site" "$work/v2.zip"
        mkdir "$site"
        "$publish" "$site" 1 "$work/v1.zip" >/dev/null
        sync
        t0=$(now_ns)
        (cd "$work/v2" && 7za a -tzip -mcu=on -bso0 -bsp0 "$work/v2.zip" .)
        t1=$(now_ns)
        echo $(((t1 - t0) / 1000000)) >>"$tmp/publish.ref"
        echo "  7za a:   $(((t1 - t0) / 1000000)) ms"
        sync
        t0=$(now_ns)
        "$publish" "$site" 2 "$work/v2.zip" --from 1 >"$tmp/publish.out"
        t1=$(now_ns)
        echo $(((t1 - t0) / 1000000)) >>"$tmp/publish.step"
        echo "  updater-publish: $(((t1 - t0) / 1000000)) ms"
        # Against the same run's 7za: the machine's load changes between runs.
        awk -v a="$(tail -n 1 "$tmp/publish.step")" -v b="$(tail -n 1 "$tmp/publish.ref")" \
            'BEGIN { printf "%.3f\n", a / b }' >>"$tmp/publish.ratio"
    done
    sed 's/^/  /' "$tmp/publish.out"
    rm -rf "$work/v2" "$work/v1.zip" "$work/v2.zip"
    chmod -R a+rX "$site"
    patch=$(sed -n 's/^Patch=//p' "$site/update/1/version.ini")
    if [ -z "$patch" ] || [ ! -f "$site/update/2/$patch" ]; then
        echo "publishing version 2 made no patch for version 1; its descriptor:" >&2
        cat "$site/update/1/version.ini" >&2
        exit 1
    fi
    full=$(stat -c %s "$site/update/2/update.zip")
    echo "full package $full bytes, patch $(stat -c %s "$site/update/2/$patch") bytes"

    # What a fresh install of version 2 holds, for the patched folder to match.
    7za x -bso0 -bsp0 -o"$work/fresh" "$site/update/2/update.zip"
    mod_listing "$work/fresh" >"$work/v2.listing"
    rm -rf "$work/fresh"

    # The full package's install, for comparison, from a site beside it that offers no patch.
    offer_site "$site/full" "$site/update/2/update.zip"
    start_nginx "$site"
    for i in $(seq "$runs"); do
        echo "patch run $i/$runs"
        rm -rf "$dir" && cp -a "$work/v1" "$dir"
        sync
        : >"$tmp/nginx/access.log"
        (cd "$dir" && run_driver "search download install" patch)
        grep -qF " /update/2/$patch" "$tmp/nginx/access.log" ||
            { echo "the updater did not fetch the patch" >&2; exit 1; }
        awk '{ sent += $2 } END { print sent + 0 }' "$tmp/nginx/access.log" >>"$tmp/patch.bytes"
        echo "  nginx sent $(tail -n 1 "$tmp/patch.bytes") bytes"
        if ! mod_listing "$dir" | diff "$work/v2.listing" - >"$tmp/patch.diff"; then
            echo "the patched folder differs from a fresh install of version 2 (<: fresh, >: patched):" >&2
            head -n 40 "$tmp/patch.diff" >&2
            exit 1
        fi

        offered_mod "$dir" "$work/v1" full
        (cd "$dir" && run_driver "search download install" full)
        grep -q '^Version=2' "$dir/settings.ini" || { echo "the updater did not install the full package" >&2; exit 1; }
        rm -rf "$dir"
        tail -n 1 "$tmp/full-install.step" >>"$tmp/patch-install.ref"
    done
    stop_nginx
    rm -rf "$work"

    local bytes_med
    bytes_med=$(median <"$tmp/patch.bytes")
    {
        printf '\n== patch: medians of %s runs ==\n' "$runs"
        printf '  updater-publish of 2 over 1  %8s ms   7za a of the same files  %s ms   ratio, run by run  %s\n' \
            "$(median <"$tmp/publish.step")" "$(median <"$tmp/publish.ref")" "$(median <"$tmp/publish.ratio")"
        printf '  downloaded %s bytes, %s %% of the full package (%s bytes)   target <= 2 %%  %s\n' \
            "$bytes_med" "$(awk -v a="$bytes_med" -v b="$full" 'BEGIN { printf "%.2f", 100 * a / b }')" "$full" \
            "$(verdict "$bytes_med" $((full / 50)))"
        printf '  download of the patch  %s ms, event-loop gap max %s ms\n' \
            "$(median <"$tmp/patch-download.step")" "$(stats <"$tmp/patch-download.gap" | cut -d' ' -f2)"
        report patch-install "full install" 0.10 65536 50
    } | tee -a "$tmp/summary"
}

# Version 1 of a mod holding one 1 GiB file in $tmp/big/v1, and version 2 in $tmp/big/v2, where the
# file has 1 % of its bytes rewritten in 16 places and 4 KiB inserted; random bytes, as in a packed
# game archive, so that nothing but the delta makes the patch small.
make_big_versions() {
    echo
    echo "== patch-big: making versions 1 and 2 of a 1 GiB file =="
    python3 - "$tmp/big" "http://127.0.0.1:$port" <<'PY'
import os, random, sys
base, url = sys.argv[1], sys.argv[2]
layout = random.Random(20261218)
MiB, size = 1024 * 1024, 1024 * 1024 * 1024
places = sorted(layout.sample(range(1, 1023), 16))  # where the rewritten runs start, in MiB
run = size // 100 // 16                             # 16 runs make 1 % of the file
insert_at = 517 * MiB + 12345                       # the 4 KiB insertion
for version in (1, 2):
    os.makedirs(os.path.join(base, "v%d" % version))
    with open(os.path.join(base, "v%d" % version, "settings.ini"), "w") as f:
        f.write("[%%General]\nModName=Bench\nVersion=%d\nURL=%s\n" % (version, url))
with open(os.path.join(base, "v1", "big.pak"), "wb") as old, open(os.path.join(base, "v2", "big.pak"), "wb") as new:
    for offset in range(0, size, 8 * MiB):
        chunk = bytearray(os.urandom(8 * MiB))
        old.write(chunk)
        for place in places:
            start = place * MiB - offset
            if 0 <= start < len(chunk):
                end = min(start + run, len(chunk))
                chunk[start:end] = os.urandom(end - start)
        if offset <= insert_at < offset + 8 * MiB:
            cut = insert_at - offset
            chunk[cut:cut] = os.urandom(4096)
        new.write(chunk)
print("big.pak: %d bytes; version 2 rewrites %d of them in 16 places and inserts 4096" % (size, 16 * run))
PY
}

# A patch of version 2 over version 1 that carries a delta of the one big file: its bytes against
# the file and zstd's own patch of the same pair, the window's install of it against 7za x of the
# full package, and the publishing tool's time and peak memory.
bench_patch_big() {
    local work="$tmp/big" site="$tmp/big/site" dir i patch file_size seconds kib
    port=$(free_port)
    make_big_versions
    file_size=$(stat -c %s "$work/v2/big.pak")
    (cd "$work/v1" && 7za a -tzip -mx=1 -bso0 -bsp0 "$work/v1.zip" .)
    (cd "$work/v2" && 7za a -tzip -mx=1 -bso0 -bsp0 "$work/v2.zip" .)
    for i in $(seq "$runs"); do
        echo "patch-big publish run $i/$runs"
        rm -rf "$site" && mkdir "$site"
        "$publish" "$site" 1 "$work/v1.zip" >/dev/null
        sync
        /usr/bin/time -f '%e %M' -o "$tmp/publish-big.time" "$publish" "$site" 2 "$work/v2.zip" >"$tmp/publish-big.out"
        read -r seconds kib <"$tmp/publish-big.time"
        awk -v s="$seconds" 'BEGIN { printf "%d\n", s * 1000 }' >>"$tmp/publish-big.step"
        echo "$kib" >>"$tmp/publish-big.rss"
        echo "  updater-publish: $seconds s, peak $kib KiB"
    done
    sed 's/^/  /' "$tmp/publish-big.out"
    chmod -R a+rX "$site"
    patch=$(sed -n 's/^Patch=//p' "$site/update/1/version.ini")
    if [ -z "$patch" ] || [ ! -f "$site/update/2/$patch" ]; then
        echo "publishing version 2 made no patch for version 1" >&2
        exit 1
    fi
    local patch_bytes zstd_bytes
    patch_bytes=$(stat -c %s "$site/update/2/$patch")
    echo "zstd --patch-from --long=31 of the same pair ..."
    zstd -q -f --long=31 --patch-from="$work/v1/big.pak" "$work/v2/big.pak" -o "$work/zstd.patch"
    zstd_bytes=$(stat -c %s "$work/zstd.patch")
    rm -f "$work/zstd.patch" "$work/v1.zip" "$work/v2.zip"

    start_nginx "$site"
    for i in $(seq "$runs"); do
        echo "patch-big run $i/$runs"
        dir="$work/mod"
        rm -rf "$dir" && cp -a "$work/v1" "$dir"
        sync
        (cd "$dir" && run_driver "search download install" big)
        cmp -s "$dir/big.pak" "$work/v2/big.pak" || { echo "the patched big.pak differs from version 2's" >&2; exit 1; }
        rm -rf "$dir"

        time_7za_install "$work/v1" "$site/update/2/update.zip" big-install
    done
    stop_nginx
    rm -rf "$work"

    local publish_kib_med publish_kib_max
    read -r publish_kib_med publish_kib_max < <(stats <"$tmp/publish-big.rss")
    {
        printf '\n== patch-big: a 1 GiB file, 1 %% rewritten in 16 places and 4 KiB inserted, medians of %s runs ==\n' "$runs"
        printf '  patch %s bytes, %s %% of the file   target <= 2 %%  %s\n' "$patch_bytes" \
            "$(awk -v a="$patch_bytes" -v b="$file_size" 'BEGIN { printf "%.2f", 100 * a / b }')" \
            "$(verdict "$patch_bytes" $((file_size / 50)))"
        printf '  against zstd --patch-from --long=31 (%s bytes)  %s   target <= 1.5  %s\n' "$zstd_bytes" \
            "$(awk -v a="$patch_bytes" -v b="$zstd_bytes" 'BEGIN { printf "%.3f", a / b }')" \
            "$(verdict "$patch_bytes" "$(awk -v b="$zstd_bytes" 'BEGIN { print 1.5 * b }')")"
        printf '  updater-publish of version 2  %s ms, peak memory median / max %s / %s KiB   target <= 1048576 KiB  %s\n' \
            "$(median <"$tmp/publish-big.step")" "$publish_kib_med" "$publish_kib_max" \
            "$(verdict "$publish_kib_max" 1048576)"
        report big-install "7za x" 1.25 65536 50
    } | tee -a "$tmp/summary"
}

# A mod of 3000 files, about 1 GiB, in $tmp/repair/v1, with $port in its URL: 2900 of 16 to 128 KiB
# and 100 of about 8 MiB, random bytes.
make_repair_mod() {
    echo
    echo "== repair: making a 1 GiB mod of 3000 files =="
    python3 - "$tmp/repair/v1" "http://127.0.0.1:$port" <<'PY'
import os, random, sys
base, url = sys.argv[1], sys.argv[2]
layout = random.Random(20261218)
KiB = 1024
sizes = {"data/set%02d/file%04d.bin" % (n % 50, n): layout.randint(16 * KiB, 128 * KiB) for n in range(2900)}
rest = 1024 * 1024 * KiB - sum(sizes.values())
sizes.update({"archives/pack%03d.pak" % n: rest // 100 for n in range(100)})
for path, size in sizes.items():
    full = os.path.join(base, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(os.urandom(size))
with open(os.path.join(base, "settings.ini"), "w") as f:
    f.write("[%%General]\nModName=Bench\nVersion=1\nURL=%s\n" % url)
print("%d files, %d bytes" % (len(sizes) + 1, sum(sizes.values())))
PY
}

# A window checks the installed mod on Search (the first check reads every file), searches again
# with nothing changed, and repairs three small damaged files: the bytes the repair fetched against
# the full package's, the two searches' times and their longest event-loop gaps.
bench_repair() {
    local work="$tmp/repair" site="$tmp/repair/site" dir="$tmp/repair/mod" i full
    port=$(free_port)
    make_repair_mod
    (cd "$work/v1" && 7za a -tzip -mx=1 -bso0 -bsp0 "$work/v1.zip" .)
    mkdir "$site"
    "$publish" "$site" 1 "$work/v1.zip" >/dev/null
    rm -f "$work/v1.zip"
    chmod -R a+rX "$site"
    full=$(stat -c %s "$site/update/1/update.zip")
    mod_listing "$work/v1" >"$work/v1.listing"
    start_nginx "$site"
    for i in $(seq "$runs"); do
        echo "repair run $i/$runs"
        rm -rf "$dir" && cp -a "$work/v1" "$dir"
        sync
        (cd "$dir" && run_driver search first)
        (cd "$dir" && run_driver search again)
        # Damage: one file deleted, one cut short, one changed in place with its size kept.
        rm "$dir/data/set01/file0001.bin"
        truncate -s 1000 "$dir/data/set02/file0002.bin"
        printf 'damaged' | dd of="$dir/data/set03/file0003.bin" bs=1 seek=100 conv=notrunc status=none
        : >"$tmp/nginx/access.log"
        (cd "$dir" && run_driver "search download install" repair)
        # The ranges of update.zip, and nothing else of it.
        awk '$4 ~ /update\.zip$/ { sent += $2 } END { print sent + 0 }' "$tmp/nginx/access.log" >>"$tmp/repair.bytes"
        echo "  nginx sent $(tail -n 1 "$tmp/repair.bytes") bytes of update.zip"
        if ! mod_listing "$dir" | diff "$work/v1.listing" - >"$tmp/repair.diff"; then
            echo "the repaired folder differs from version 1 (<: version 1, >: repaired):" >&2
            head -n 20 "$tmp/repair.diff" >&2
            exit 1
        fi
        rm -rf "$dir"
    done
    stop_nginx
    rm -rf "$work"

    local bytes_med
    bytes_med=$(median <"$tmp/repair.bytes")
    {
        printf '\n== repair: a 1 GiB mod of 3000 files, medians of %s runs ==\n' "$runs"
        printf '  first Search, every file read  %s ms, event-loop gap max %s ms   target <= 50 ms  %s\n' \
            "$(median <"$tmp/first-search.step")" "$(stats <"$tmp/first-search.gap" | cut -d' ' -f2)" \
            "$(verdict "$(stats <"$tmp/first-search.gap" | cut -d' ' -f2)" 50)"
        printf '  Search with nothing changed  %s ms   target <= 1000 ms  %s\n' \
            "$(median <"$tmp/again-search.step")" "$(verdict "$(median <"$tmp/again-search.step")" 1000)"
        printf '  repair of 3 small files fetched %s bytes, %s %% of the full package (%s bytes)   target < 1 %%  %s\n' \
            "$bytes_med" "$(awk -v a="$bytes_med" -v b="$full" 'BEGIN { printf "%.3f", 100 * a / b }')" "$full" \
            "$(verdict "$bytes_med" $((full / 100 - 1)))"
    } | tee -a "$tmp/summary"
}

# Serves 127.0.0.1:$1 in front of nginx on $port, each request's answer held back 50 ms, as from a
# server far away (nginx alone cannot add latency); one request per connection.
start_latency_proxy() {
    python3 - "$1" "$port" <<'PY' &
import asyncio, sys
listen, upstream = int(sys.argv[1]), int(sys.argv[2])

async def serve(reader, writer):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        lines = [line for line in head.split(b"\r\n") if not line.lower().startswith(b"connection:")]
        await asyncio.sleep(0.05)
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
        up_writer.write(b"\r\n".join(lines[:1] + [b"Connection: close"] + lines[1:]))
        await up_writer.drain()
        while True:
            chunk = await up_reader.read(1 << 20)
            if not chunk:
                break
            writer.write(chunk)
            await writer.drain()
        up_writer.close()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()

async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", listen)
    async with server:
        await server.serve_forever()

asyncio.run(main())
PY
    proxy_pid=$!
    local tries=0
    until curl -sI -o /dev/null "http://127.0.0.1:$1/"; do
        tries=$((tries + 1))
        if [ $tries -gt 50 ] || ! kill -0 "$proxy_pid" 2>/dev/null; then
            echo "the latency proxy did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
}

stop_latency_proxy() {
    kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null || true
    proxy_pid=
}

# A mod of 2000 small scripts and 20 textures in $tmp/repair-many/v1, with URL $1: 20 folders, each
# with 100 scripts of 60 to 120 bytes and, after them in the package, a texture of 290 KiB of random bytes.
make_repair_many_mod() {
    echo
    echo "== repair-many: making a mod of 2000 small scripts and 20 textures =="
    python3 - "$tmp/repair-many/v1" "$1" <<'PY'
import os, random, sys
base, url = sys.argv[1], sys.argv[2]
layout = random.Random(20270104)
words = [b"local", b"function", b"end", b"return", b"if", b"then", b"unit", b"speed", b"armor", b"=", b"1", b"0.5"]
for m in range(20):
    folder = os.path.join(base, "maps", "map%02d" % m)
    os.makedirs(folder)
    for n in range(100):
        text = b" ".join(layout.choice(words) for _ in range(40))[:layout.randint(60, 120)]
        with open(os.path.join(folder, "script%03d.lua" % n), "wb") as f:
            f.write(text + b"\n")
    with open(os.path.join(folder, "texture.dds"), "wb") as f:
        f.write(os.urandom(290 * 1024))
with open(os.path.join(base, "settings.ini"), "w") as f:
    f.write("[%%General]\nModName=Bench\nVersion=1\nURL=%s\n" % url)
PY
}

# Repairs of many small files from a server 50 ms away, against the window's download of the whole
# package through the same server in the same run: all 2000 scripts deleted, and those of 4 maps (400).
bench_repair_many() {
    local work="$tmp/repair-many" www="$tmp/repair-many/www" dir="$tmp/repair-many/mod" proxy i damage
    port=$(free_port)
    proxy=$(free_port)
    make_repair_many_mod "http://127.0.0.1:$proxy/repair"
    (cd "$work/v1" && 7za a -tzip -mx=1 -bso0 -bsp0 "$work/v1.zip" .)
    mkdir -p "$www/repair"
    "$publish" "$www/repair" 1 "$work/v1.zip" >/dev/null
    # The same package offered whole, as version 2, to a version 1 that points at it.
    offer_site "$www/full" "$www/repair/update/1/update.zip"
    rm -f "$work/v1.zip"
    chmod -R a+rX "$www"
    mod_listing "$work/v1" >"$work/v1.listing"
    start_nginx "$www"
    start_latency_proxy "$proxy"
    for i in $(seq "$runs"); do
        echo "repair-many run $i/$runs"
        rm -rf "$dir" && cp -a "$work/v1" "$dir"
        sed -i "s|^URL=.*|URL=http://127.0.0.1:$proxy/full|" "$dir/settings.ini"
        (cd "$dir" && run_driver "search download" many-full)
        for damage in all four; do
            rm -rf "$dir" && cp -a "$work/v1" "$dir"
            if [ "$damage" = all ]; then
                rm "$dir"/maps/map*/script*.lua
            else
                rm "$dir"/maps/map0[0-3]/script*.lua
            fi
            sync
            : >"$tmp/nginx/access.log"
            (cd "$dir" && run_driver "search download install" "many-$damage")
            awk '$4 ~ /update\.zip$/ { n++; sent += $2 } END { print n + 0, sent + 0 }' "$tmp/nginx/access.log" \
                >>"$tmp/many-$damage.requests"
            echo "  nginx: $(tail -n 1 "$tmp/many-$damage.requests" | awk '{ print $1 " requests, " $2 " bytes" }') of update.zip"
            if ! mod_listing "$dir" | diff "$work/v1.listing" - >"$tmp/repair.diff"; then
                echo "the repaired folder differs from version 1 (<: version 1, >: repaired):" >&2
                head -n 20 "$tmp/repair.diff" >&2
                exit 1
            fi
        done
        rm -rf "$dir"
    done
    stop_latency_proxy
    stop_nginx

    local full_med package damage repair_med ratio
    full_med=$(median <"$tmp/many-full-download.step")
    package=$(stat -c %s "$www/repair/update/1/update.zip")
    rm -rf "$work"
    {
        printf '\n== repair-many: 2000 small scripts among 20 textures, a %s-byte package, 50 ms a request, medians of %s runs ==\n' \
            "$package" "$runs"
        printf '  download of the whole package  %s ms\n' "$full_med"
        for damage in all four; do
            repair_med=$(median <"$tmp/many-$damage-download.step")
            ratio=$(awk -v a="$repair_med" -v b="$full_med" 'BEGIN { printf "%.3f", a / b }')
            printf '  repair of %s scripts  %s ms, %s requests and %s bytes of update.zip; ratio to the package %s   target <= 2  %s\n' \
                "$([ "$damage" = all ] && echo 2000 || echo 400)" "$repair_med" \
                "$(cut -d' ' -f1 "$tmp/many-$damage.requests" | median)" \
                "$(cut -d' ' -f2 "$tmp/many-$damage.requests" | median)" "$ratio" "$(verdict "$ratio" 2)"
        done
    } | tee -a "$tmp/summary"
}

# Answers every request on 127.0.0.1:$1 with a descriptor of version 2 under $2 header lines, each of
# another name: Qt 5 merges a reply's headers on the thread that owns the reply, in time that grows
# with the square of their number, before the updater may look at them.
start_header_flood() {
    python3 - "$1" "$2" <<'PY' &
import asyncio, sys
listen, count = int(sys.argv[1]), int(sys.argv[2])
body = b"[%General]\r\nnewVersion=2\r\nSize=1 KB\r\n"
head = b"HTTP/1.1 200 OK\r\n" + b"".join(b"X-Filler-%d: f\r\n" % n for n in range(count))
head += b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)

async def serve(reader, writer):
    try:
        await reader.readuntil(b"\r\n\r\n")
        writer.write(head + body)
        await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()

async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", listen)
    async with server:
        await server.serve_forever()

asyncio.run(main())
PY
    proxy_pid=$!
    local tries=0
    # Up once it takes a connection: curl refuses the answer itself, for its headers.
    until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 50 ] || ! kill -0 "$proxy_pid" 2>/dev/null; then
            echo "the header flood server did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
}

# A Search whose answer carries 40,000 header lines, which the updater refuses once Qt hands them on,
# against the same window doing nothing for as long: the longest wait between two ticks of the window's
# 10 ms timer. The flow, and so the replies, live on a thread of their own.
bench_header_flood() {
    local i mod="$tmp/mod"
    port=$(free_port)
    start_header_flood "$port" 40000
    for i in $(seq "$runs"); do
        echo "header-flood run $i/$runs"
        site_mod "$mod"
        (cd "$mod" && run_driver flood)
        (cd "$mod" && run_driver idle)
        rm -rf "$mod"
    done
    # The flood server runs as proxy_pid, as the latency proxy does.
    stop_latency_proxy
    local flood_med flood_max idle_med idle_max
    read -r flood_med flood_max < <(stats <"$tmp/flood.gap")
    read -r idle_med idle_max < <(stats <"$tmp/idle.gap")
    {
        printf '\n== header-flood: a Search answered with 40,000 header lines, medians of %s runs ==\n' "$runs"
        printf '  Search until refused         %8s ms\n' "$(median <"$tmp/flood.step")"
        printf '  event-loop gap median / max %5s / %s ms   target <= 100 ms  %s\n' \
            "$flood_med" "$flood_max" "$(verdict "$flood_max" 100)"
        printf '  the same window idle        %5s / %s ms\n' "$idle_med" "$idle_max"
    } | tee -a "$tmp/summary"
}

# Release day: $crowd players (BENCH_CROWD, 100 by default) update at once, each a headless update
# (Search, Download, Install without a window) of a 64 MiB package, against nginx capped at 20
# connections, each limited to 4 MiB/s, that answers the excess 503 with Retry-After: 2, as a host
# shedding load does. Every update must end installed and byte-exact; the bytes nginx sent (bodies,
# error pages included) are set against those the players needed, and the time to the last finish
# against the ideal, the bytes needed at the server's 20 x 4 MiB/s.
bench_release_day() {
    local crowd=${BENCH_CROWD:-100} connections=20 rate_mib=4 retry_after=2
    local release="$tmp/release" zip="$tmp/release.zip" installed="$tmp/release-installed"
    [[ "$crowd" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_CROWD must be a positive whole number" >&2; exit 64; }
    if [ ! -f "$zip" ]; then
        echo
        echo "== release-day: making a 64 MiB package =="
        mkdir -p "$release/data" "$installed"
        head -c 64M /dev/urandom >"$release/data/blob.bin"
        printf '[%%General]\nModName=Bench\nVersion=2\nURL=http://127.0.0.1:1\n' >"$release/settings.ini"
        (cd "$release" && 7za a -tzip -mx=0 -bso0 -bsp0 "$zip" .)
        printf '[%%General]\nModName=Bench\nVersion=1\nURL=http://127.0.0.1:1\n' >"$installed/settings.ini"
    fi
    port=$(free_port)
    offer_site "$tmp/crowd-site/day" "$zip"
    # Keyed by the port, the server's one address: an empty key (\$server_name without a name) counts nothing.
    start_nginx "$tmp/crowd-site" "limit_conn_zone \$server_port zone=perserver:1m;" "
        limit_conn perserver $connections;
        limit_conn_status 503;
        limit_rate ${rate_mib}m;
        error_page 503 @busy;
        location @busy { add_header Retry-After $retry_after always; return 503; }"
    local needed_one needed ideal_ms
    needed_one=$(($(stat -c %s "$zip") + $(stat -c %s "$tmp/crowd-site/day/update/1/version.ini")))
    needed=$((crowd * needed_one))
    ideal_ms=$(awk -v b="$needed" -v c="$connections" -v r="$rate_mib" 'BEGIN { printf "%d", b / (c * r * 1048576) * 1000 }')
    local i n dir t0 last exact sent rc end_ns
    local -a pids
    for i in $(seq "$runs"); do
        echo "release-day run $i/$runs: $crowd updates at once"
        rm -rf "$tmp/crowd" && mkdir "$tmp/crowd"
        for n in $(seq "$crowd"); do
            offered_mod "$tmp/crowd/$n" "$installed" day
        done
        sync
        : >"$tmp/nginx/access.log"
        t0=$(now_ns)
        pids=()
        for n in $(seq "$crowd"); do
            (
                cd "$tmp/crowd/$n"
                rc=0
                "$headless" >out 2>err || rc=$?
                echo "$rc $(($(now_ns) - t0))" >end
            ) &
            pids+=($!)
        done
        # Not a bare wait: nginx runs in the background too.
        wait "${pids[@]}"
        last=0
        exact=0
        for n in $(seq "$crowd"); do
            dir="$tmp/crowd/$n"
            read -r rc end_ns <"$dir/end"
            [ "$end_ns" -gt "$last" ] && last=$end_ns
            if [ "$rc" = 0 ] && cmp -s "$dir/data/blob.bin" "$release/data/blob.bin" &&
                grep -q '^Version=2' "$dir/settings.ini"; then
                exact=$((exact + 1))
            else
                echo "  update $n failed (exit $rc): $(head -c 300 "$dir/err")"
            fi
        done
        last=$((last / 1000000))
        sent=$(awk '{ sent += $2 } END { printf "%.0f", sent }' "$tmp/nginx/access.log")
        echo "  $exact of $crowd byte-exact; nginx sent $sent body bytes for $needed needed ($(grep -c '^503 ' "$tmp/nginx/access.log") answers 503); last finish $last ms, ideal $ideal_ms ms"
        echo "$exact" >>"$tmp/release-day.exact"
        awk -v a="$sent" -v b="$needed" 'BEGIN { printf "%.5f\n", a / b }' >>"$tmp/release-day.bytes"
        awk -v a="$last" -v b="$ideal_ms" 'BEGIN { printf "%.3f\n", a / b }' >>"$tmp/release-day.time"
        echo "$last" >>"$tmp/release-day.last"
        rm -rf "$tmp/crowd"
    done
    stop_nginx
    local fewest bytes_med bytes_max time_med time_max
    fewest=$(sort -n "$tmp/release-day.exact" | head -n 1)
    read -r bytes_med bytes_max < <(stats <"$tmp/release-day.bytes")
    read -r time_med time_max < <(stats <"$tmp/release-day.time")
    {
        printf '\n== release-day: %s updates at once, nginx limit_conn %s, limit_rate %s MiB/s, %s runs ==\n' \
            "$crowd" "$connections" "$rate_mib" "$runs"
        printf '  byte-exact, fewest of a run     %s of %s   target all  %s\n' "$fewest" "$crowd" \
            "$([ "$fewest" = "$crowd" ] && echo ok || echo OVER)"
        printf '  bytes sent / needed median / max  %s / %s   target <= 1.10  %s\n' "$bytes_med" "$bytes_max" \
            "$(verdict "$bytes_max" 1.10)"
        printf '  last finish / ideal median / max  %s / %s   (last %s ms, ideal %s ms)   target <= 2  %s\n' \
            "$time_med" "$time_max" "$(median <"$tmp/release-day.last")" "$ideal_ms" "$(verdict "$time_max" 2)"
    } | tee -a "$tmp/summary"
}

case "$part" in
    download) bench_download ;;
    resume) bench_resume ;;
    throttled) bench_throttled ;;
    install) bench_install ;;
    install-many) bench_install_many ;;
    recover) bench_recover ;;
    patch) bench_patch ;;
    patch-big) bench_patch_big ;;
    repair) bench_repair ;;
    repair-many) bench_repair_many ;;
    header-flood) bench_header_flood ;;
    release-day) bench_release_day ;;
    all)
        bench_download
        bench_resume
        bench_throttled
        bench_install
        bench_install_many
        bench_recover
        bench_patch
        bench_patch_big
        bench_repair
        bench_repair_many
        bench_header_flood
        bench_release_day
        echo
        echo "==================== summary ===================="
        cat "$tmp/summary"
        ;;
esac
