#!/usr/bin/env bash
# Benchmarks the updater's Download and Install steps against the plain tools
# that do the same job (curl, 7za), on this machine, against a local nginx.
# Run it through `./run bench`, which installs what it needs.
#   bench/bench.sh [download|resume|install|recover|all]      BENCH_RUNS=5 by default
#   BENCH_CHECKSUM=1 puts the package's SHA256 in version.ini, so the download also verifies it
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
driver="$build/bench/updater-bench"
runs="${BENCH_RUNS:-5}"
part="${1:-all}"
case "$part" in
    download | resume | install | recover | all) ;;
    *) echo "usage: $0 [download|resume|install|recover|all]" >&2; exit 64 ;;
esac
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_RUNS must be a positive whole number" >&2; exit 64; }

# Headless, and never through a proxy: the tests' environment, exported for the driver, curl and nginx.
set -a
. "$root/tests/environment.sh"
set +a

echo "Building (Release) in $build ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target updater-bench -j "$(nproc)" >/dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/updater-bench.XXXXXX")
nginx_pid=
size=
checksum_line=
port=
url=
cleanup() {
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

free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((3 * 1024 * 1024)) ]; then
    echo "Only $((free_kib / 1024)) MiB free on the file system of $tmp; the benchmark needs about 3 GiB." >&2
    echo "Point TMPDIR at a roomier file system." >&2
    exit 1
fi

now_ns() { date +%s%N; }

# Prints "median max" of the numbers given one per line on standard input.
stats() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "n/a n/a"; exit }
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%g %g\n", m, v[NR] }'
}
median() { stats | cut -d' ' -f1; }

# The value of key=... in a driver's result line.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 <= b + 0) ? "ok" : "OVER" }'; }

# Runs the driver in the current folder; appends its figures to the part's lists.
run_driver() {
    local mode=$1 out t0 t1
    t0=$(now_ns)
    if ! out=$("$driver" "$mode" 2>"$tmp/driver.err"); then
        echo "updater-bench $mode failed:" >&2
        echo "$out" >&2
        cat "$tmp/driver.err" >&2
        exit 1
    fi
    t1=$(now_ns)
    echo "$(field "$out" wall_ms)" >>"$tmp/$mode.step"
    echo $(((t1 - t0) / 1000000)) >>"$tmp/$mode.process"
    echo "$(field "$out" peak_rss_kib)" >>"$tmp/$mode.rss"
    echo "$(field "$out" max_gap_ms)" >>"$tmp/$mode.gap"
    echo "  updater: $out (process $(((t1 - t0) / 1000000)) ms)"
}

report() {
    local mode=$1 tool=$2 ratio_target=$3 rss_target_kib=$4 gap_target=$5
    local step process ref rss gap
    step=$(median <"$tmp/$mode.step")
    process=$(median <"$tmp/$mode.process")
    ref=$(median <"$tmp/$mode.ref")
    read -r rss_med rss_max < <(stats <"$tmp/$mode.rss")
    read -r gap_med gap_max < <(stats <"$tmp/$mode.gap")
    local ratio process_ratio
    ratio=$(awk -v a="$step" -v b="$ref" 'BEGIN { printf "%.3f", a / b }')
    process_ratio=$(awk -v a="$process" -v b="$ref" 'BEGIN { printf "%.3f", a / b }')
    echo
    echo "== $mode: medians of $runs runs =="
    printf '  updater wall (click to done)  %8s ms   (whole process incl. Qt start-up: %s ms)\n' "$step" "$process"
    printf '  %-29s %8s ms\n' "$tool wall" "$ref"
    printf '  ratio updater/%-15s %8s      target <= %s  %s   (whole process: %s)\n' \
        "$tool" "$ratio" "$ratio_target" "$(verdict "$ratio" "$ratio_target")" "$process_ratio"
    if [ -n "$rss_target_kib" ]; then
        printf '  peak RSS median / max    %8s / %s KiB   target < %s KiB  %s\n' \
            "$rss_med" "$rss_max" "$rss_target_kib" "$(verdict "$rss_max" $((rss_target_kib - 1)))"
    else
        printf '  peak RSS median / max    %8s / %s KiB\n' "$rss_med" "$rss_max"
    fi
    printf '  event-loop gap median / max %5s / %s ms   target <= %s ms  %s\n' \
        "$gap_med" "$gap_max" "$gap_target" "$(verdict "$gap_max" "$gap_target")"
}

# A 1 GiB package of version 2 in $tmp/site; sets size and checksum_line (its SHA256, with BENCH_CHECKSUM=1).
make_download_site() {
    [ -f "$tmp/site/update/2/update.zip" ] && return 0
    echo
    echo "== download: making a 1 GiB package =="
    mkdir -p "$tmp/site/update/2" "$tmp/nginx"
    head -c 1G /dev/urandom >"$tmp/site/update/2/update.zip"
    size=$(stat -c %s "$tmp/site/update/2/update.zip")
    checksum_line=
    if [ "${BENCH_CHECKSUM:-0}" = 1 ]; then
        checksum_line="SHA256=$(sha256sum "$tmp/site/update/2/update.zip" | cut -d' ' -f1)"
    fi
    chmod -R a+rX "$tmp/site"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    url="http://127.0.0.1:$port/update/2/update.zip"
}

# Serves $tmp/site on $port; the access log gives status, bytes sent and the range asked for.
start_nginx() {
    cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
error_log $tmp/nginx/error.log;
pid $tmp/nginx/nginx.pid;
events { worker_connections 64; }
http {
    log_format transfer '\$status \$body_bytes_sent "\$http_range"';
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
        root $tmp/site;
    }
}
CONF
    /usr/sbin/nginx -e "$tmp/nginx/error.log" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' &
    nginx_pid=$!
    local tries=0
    until curl -sfI -o /dev/null "$url"; do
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

# A mod of version 1 in folder $1 that has been offered version 2.
offered_mod() {
    rm -rf "$1" && mkdir "$1"
    printf '[%%General]\nModName=Bench\nVersion=1\nURL=http://127.0.0.1:%s\n' "$port" >"$1/settings.ini"
    printf '[%%General]\nnewVersion=2\nSize=1 GiB\n%s\n' "$checksum_line" >"$1/version.ini"
    sync
}

bench_download() {
    make_download_site
    start_nginx
    local i mod t0 t1
    for i in $(seq "$runs"); do
        echo "download run $i/$runs"
        mod="$tmp/mod"
        offered_mod "$mod"
        (cd "$mod" && run_driver download)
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
    start_nginx
    local i mod part asked fetched missing
    for i in $(seq "$runs"); do
        echo "resume run $i/$runs"
        mod="$tmp/mod"
        offered_mod "$mod"
        (cd "$mod" && run_driver download) >/dev/null
        rm -rf "$mod"
        local uncut
        uncut=$(tail -n 1 "$tmp/download.step")

        offered_mod "$mod"
        (cd "$mod" && run_driver download) &
        local driver_pid=$! tries=0
        # Cut the connection once 90 % is on disk.
        until [ "$(stat -c %s "$mod/update.zip.part" 2>/dev/null || echo 0)" -ge $((size * 9 / 10)) ]; do
            tries=$((tries + 1))
            [ $tries -lt 20000 ] || { echo "the download never reached 90 %" >&2; exit 1; }
            sleep 0.002
        done
        stop_nginx
        : >"$tmp/nginx/access.log"
        start_nginx
        wait "$driver_pid" || { echo "the resumed download failed" >&2; exit 1; }
        [ "$(stat -c %s "$mod/update.zip")" = "$size" ] || { echo "update.zip has the wrong size" >&2; exit 1; }
        cmp -s "$mod/update.zip" "$tmp/site/update/2/update.zip" || { echo "the resumed package differs" >&2; exit 1; }
        rm -rf "$mod"

        # The access log now holds curl's probe and the resumed request.
        read -r _ fetched asked < <(grep ' "bytes=' "$tmp/nginx/access.log" | tail -n 1)
        part=${asked//[!0-9-]/}
        part=${part%-}
        missing=$((size - part))
        echo "  resumed at byte $part: fetched $fetched of $missing missing bytes; $(tail -n 1 "$tmp/download.step") ms against $uncut ms uncut"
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

# Version 1 installed in folder $1, with version 2's package and descriptor downloaded.
downloaded_mod() {
    rm -rf "$1" && cp -a "$tmp/installed" "$1"
    cp "$tmp/update.zip" "$1/update.zip"
    printf '[%%General]\nnewVersion=2\n' >"$1/version.ini"
    sync
}

# The package of version 2 in $tmp/update.zip, and version 1 installed in $tmp/installed.
make_install_package() {
    [ -f "$tmp/update.zip" ] && return 0
    echo
    echo "== install: making a ~200 MiB zip of 3000 files =="
    # Incompressible data in nested folders, so the time goes to writing files, not to inflating.
    python3 - "$tmp/package" <<'PY'
import os, sys
base = sys.argv[1]
for n in range(3000):
    folder = os.path.join(base, "data", "set%d" % (n % 10), "part%d" % (n // 10 % 10))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%04d.bin" % n), "wb") as f:
        f.write(os.urandom(70 * 1024))
with open(os.path.join(base, "settings.ini"), "w") as f:
    f.write("[%General]\nModName=Bench\nVersion=2\nURL=http://127.0.0.1:1\n")
PY
    (cd "$tmp/package" && 7za a -tzip -mx=1 -bso0 -bsp0 "$tmp/update.zip" .)
    rm -rf "$tmp/package"
    echo "package: $(du -m "$tmp/update.zip" | cut -f1) MiB"
    # The installed version 1 has the same files, so every one of them is replaced, as in a real update.
    7za x -aoa -bso0 -bsp0 -o"$tmp/installed" "$tmp/update.zip"
    printf '[%%General]\nModName=Bench\nVersion=1\nURL=http://127.0.0.1:1\n' >"$tmp/installed/settings.ini"
}

bench_install() {
    make_install_package
    local i dir t0 t1
    for i in $(seq "$runs"); do
        echo "install run $i/$runs"
        dir="$tmp/mod"
        downloaded_mod "$dir"
        (cd "$dir" && run_driver install)
        grep -q '^Version=2' "$dir/settings.ini" || { echo "the updater did not install the package" >&2; exit 1; }
        rm -rf "$dir"

        dir="$tmp/ref"
        rm -rf "$dir" && cp -a "$tmp/installed" "$dir"
        cp "$tmp/update.zip" "$dir/update.zip"
        sync
        t0=$(now_ns)
        (cd "$dir" && 7za x -aoa update.zip >/dev/null)
        t1=$(now_ns)
        rm -rf "$dir"
        echo $(((t1 - t0) / 1000000)) >>"$tmp/install.ref"
        echo "  7za:     $(((t1 - t0) / 1000000)) ms"
    done
    report install 7za 1.25 65536 50 | tee -a "$tmp/summary"
}

bench_recover() {
    make_install_package
    local i dir
    echo
    echo "== recover: the window's start after an install was killed half-way through its switch =="
    for i in $(seq "$runs"); do
        echo "recover run $i/$runs"
        dir="$tmp/mod"
        downloaded_mod "$dir"
        7za x -aoa -bso0 -bsp0 -o"$dir/update.staging" "$dir/update.zip"
        sync
        (cd "$dir" && run_driver recover)
        grep -q '^Version=1' "$dir/settings.ini" || { echo "the recovery did not restore version 1" >&2; exit 1; }
        rm -rf "$dir"
    done
    read -r rec_med rec_max < <(stats <"$tmp/recover.step")
    printf '\n== recover: medians of %s runs ==\n  window start with 1500 of 3000 files to put back  %s ms (max %s ms)\n' \
        "$runs" "$rec_med" "$rec_max" | tee -a "$tmp/summary"
}

case "$part" in
    download) bench_download ;;
    resume) bench_resume ;;
    install) bench_install ;;
    recover) bench_recover ;;
    all)
        bench_download
        bench_resume
        bench_install
        bench_recover
        echo
        echo "==================== summary ===================="
        cat "$tmp/summary"
        ;;
esac
