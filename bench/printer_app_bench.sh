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
. "$(cd "$(dirname "$0")" && pwd)/app_bench_common.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quill-app-bench.XXXXXX")
sim= app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2> /dev/null || true
    [ -n "$sim" ] && kill "$sim" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 1' HUP INT PIPE TERM

render_labels "$work/labels.pwg" "$pages"

"$build/quill-printer-sim" --tcp 0 > "$work/sim.out" 2> "$work/sim.err" &
sim=$!
await "$work/sim.out" socket://
device=$(head -n 1 "$work/sim.out")

start_quill_app "$build" "$work" "$device"
server=$app_pid port=$app_port
ticks=$(getconf CLK_TCK)
cpu() { cpu_ticks "$server"; }
: > "$work/app"
: > "$work/filter"
: > "$work/filter-rss"
run=0
while [ "$run" -lt "$runs" ]; do
    before=$(cpu)
    # The job is answered once queued: measured until it has printed.
    ipptool -tf "$work/labels.pwg" "ipp://127.0.0.1:$port/ipp/print/Bench" \
        "$(print_job_test)" > /dev/null
    await_completed "$work/server.log" $((run + 1))
    after=$(cpu)
    echo "$before $after" | awk -v t="$ticks" -v p="$pages" '{ print ($2 - $1) * 1000 / t / p }' >> "$work/app"
    /usr/bin/time -f "%U %S %M" -o "$work/time.txt" \
        "$build/rastertoquill" 1 bench bench 1 "Darkness=8 PrintSpeed=5 PrintMode=5" "$work/labels.pwg" > /dev/null 2>&1
    awk -v p="$pages" '{ print ($1 + $2) * 1000 / p }' "$work/time.txt" >> "$work/filter"
    awk '{ print $3 }' "$work/time.txt" >> "$work/filter-rss"
    run=$((run + 1))
done
printed=$(grep -c "wrote\|page [0-9]*:" "$work/sim.err" || true)
peak=$(peak_kb "$server")

printf '4 x 6 in label (1200 x 1800 dots), %s jobs of %s pages, %s page lines from the printer\n' "$runs" "$pages" "$printed"
printf '%-22s %16s %18s\n' "" "CPU per page (ms)" "peak memory (MB)"
printf '%-22s %16.1f %18.1f\n' "quill-printer-app" "$(median < "$work/app")" "$(echo "$peak" | awk '{ print $1 / 1024 }')"
printf '%-22s %16.1f %18.1f\n' "rastertoquill" "$(median < "$work/filter")" "$(median < "$work/filter-rss" | awk '{ print $1 / 1024 }')"
