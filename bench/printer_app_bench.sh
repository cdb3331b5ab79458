#!/bin/sh
# quill-printer-app printing the demo's 4 x 6 in label (samples/label-4x6.ps,
# PWG raster at 300 dpi from Ghostscript) to quill-printer-sim over TCP:
# the server's CPU time per page and its peak resident memory, beside the
# filter's for the same pages. Medians of RUNS jobs of PAGES labels each.
# Linux only (the server is measured through /proc).
#
#   bench/printer_app_bench.sh BUILD_DIR [RUNS] [PAGES]
set -eu

build=$(cd "$1" && pwd)
runs=${2:-5}
pages=${3:-10}
source=$(cd "$(dirname "$0")/.." && pwd)/samples/label-4x6.ps
work=$(mktemp -d "${TMPDIR:-/tmp}/quill-app-bench.XXXXXX")
sim= server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2> /dev/null || true
    [ -n "$sim" ] && kill "$sim" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Waits up to 10 s for a line matching pattern in file.
await() {
    i=0
    while ! grep -q "$2" "$1" 2> /dev/null; do
        i=$((i + 1))
        [ "$i" -gt 100 ] && { echo "printer_app_bench: gave up waiting for $2 in $1" >&2; cat "$1" >&2; exit 1; }
        sleep 0.1
    done
}

set --
i=0
while [ "$i" -lt "$pages" ]; do set -- "$@" "$source"; i=$((i + 1)); done
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pwgraster -r300 -dcupsColorSpace=18 -dcupsBitsPerColor=8 \
    -sOutputFile="$work/labels.pwg" "$@" 2> /dev/null

"$build/quill-printer-sim" --tcp 0 > "$work/sim.out" 2> "$work/sim.err" &
sim=$!
await "$work/sim.out" socket://
device=$(head -n 1 "$work/sim.out")

# Its own domain socket: nothing of a server already running is touched.
QUILL_PRINTER_APP_SOCKET=$work/app.sock
export QUILL_PRINTER_APP_SOCKET
TMPDIR=$work "$build/printer-app/quill-printer-app" server -o server-port=0 -o server-hostname=127.0.0.1 \
    -o state-directory="$work/state" -o spool-directory="$work/spool" -o log-level=info \
    -o server-options=no-tls > "$work/server.log" 2>&1 &
server=$!
await "$work/server.log" "Listening for connections on '127.0.0.1:"
port=$(sed -n "s/.*Listening for connections on '127.0.0.1:\([0-9]*\)'.*/\1/p" "$work/server.log" | head -n 1)
TMPDIR=$work "$build/printer-app/quill-printer-app" add -u "ipp://127.0.0.1:$port" -d Bench -m quill -v "$device"

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$server/stat"; }
: > "$work/app"
: > "$work/filter"
: > "$work/filter-rss"
run=0
while [ "$run" -lt "$runs" ]; do
    before=$(cpu)
    # A PWG raster Print-Job is answered once the job has printed.
    ipptool -tf "$work/labels.pwg" "ipp://127.0.0.1:$port/ipp/print/Bench" \
        "$(cupsconfig=$(command -v cups-config || true); [ -n "$cupsconfig" ] && "$cupsconfig" --datadir || echo /usr/share/cups)/ipptool/print-job.test" > /dev/null
    after=$(cpu)
    echo "$before $after" | awk -v t="$ticks" -v p="$pages" '{ print ($2 - $1) * 1000 / t / p }' >> "$work/app"
    /usr/bin/time -f "%U %S %M" -o "$work/time.txt" \
        "$build/rastertoquill" 1 bench bench 1 "Darkness=8 PrintSpeed=5 PrintMode=5" "$work/labels.pwg" > /dev/null 2>&1
    awk -v p="$pages" '{ print ($1 + $2) * 1000 / p }' "$work/time.txt" >> "$work/filter"
    awk '{ print $3 }' "$work/time.txt" >> "$work/filter-rss"
    run=$((run + 1))
done
printed=$(grep -c "wrote\|page [0-9]*:" "$work/sim.err" || true)
peak=$(sed -n 's/^VmHWM:[^0-9]*\([0-9]*\).*/\1/p' "/proc/$server/status")

printf '4 x 6 in label (1200 x 1800 dots), %s jobs of %s pages, %s page lines from the printer\n' "$runs" "$pages" "$printed"
printf '%-22s %16s %18s\n' "" "CPU per page (ms)" "peak memory (MB)"
printf '%-22s %16.1f %18.1f\n' "quill-printer-app" "$(median < "$work/app")" "$(echo "$peak" | awk '{ print $1 / 1024 }')"
printf '%-22s %16.1f %18.1f\n' "rastertoquill" "$(median < "$work/filter")" "$(median < "$work/filter-rss" | awk '{ print $1 / 1024 }')"
