#!/bin/sh
# quill-printer-app against its peer LPrint (Debian's lprint, also on PAPPL)
# on the same 4 x 6 in label: samples/label-4x6.ps rendered once by
# Ghostscript to PWG raster at 300 dpi and sent by ipptool as one-label
# Print-Job requests, each server printing to a file device (LPrint with its
# driver zpl_4inch-300dpi-dt). The runs are paired and interleaved: every run
# starts both servers afresh and prints LABELS labels through each, the one
# that goes first changing from run to run, so that a busy machine weighs on
# both alike. A label is sent once the one before has printed, as LPrint
# takes them (it prints a raster job while it arrives); with
# QUILL_PEER_BENCH_QUEUE=1 all of a run's labels are sent at once instead,
# and quill queues them. Per server and run: CPU per label (the server's
# user + system time from /proc over the run's labels, a warm-up label left
# out, divided by LABELS) and peak memory (VmHWM). Printed: medians of RUNS
# runs with their range, and the medians of the runs' quill/lprint ratios.
#
# Both servers run with private state, spool, domain socket and log under a
# temporary folder, log-level info, no TLS, and no DNS-SD: the D-Bus system
# bus through which Avahi is reached is pointed at a socket that does not
# exist. Quill listens on 127.0.0.1 only; LPrint 1.1 always listens on every
# address, so where unshare -n works (root) the whole benchmark runs in a
# network namespace of its own that has only loopback.
# Linux only (the servers are measured through /proc).
#
#   bench/peer_bench.sh BUILD_DIR [RUNS] [LABELS]
set -eu

if [ "$#" -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [RUNS] [LABELS]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/app_bench_common.sh"
need_tool lprint
if [ -z "${QUILL_PEER_BENCH_NETNS:-}" ] && command -v ip > /dev/null 2>&1 && unshare -n true 2> /dev/null; then
    QUILL_PEER_BENCH_NETNS=1 exec unshare -n sh -c 'ip link set lo up && exec sh "$0" "$@"' "$0" "$@"
fi
[ -n "${QUILL_PEER_BENCH_NETNS:-}" ] ||
    echo "peer_bench: no network namespace of its own (unshare -n needs root): lprint listens on every address while it runs" >&2

build=$(cd "$1" && pwd)
runs=${2:-5}
labels=${3:-20}
queue=${QUILL_PEER_BENCH_QUEUE:-0}

work=$(mktemp -d "${TMPDIR:-/tmp}/quill-peer-bench.XXXXXX")
app_pid='' lprint_pid=''
stop_servers() {
    for pid in $app_pid $lprint_pid; do kill "$pid" 2> /dev/null || true; done
    for pid in $app_pid $lprint_pid; do wait "$pid" 2> /dev/null || true; done
    app_pid='' lprint_pid=''
}
cleanup() {
    stop_servers
    rm -rf "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 1' HUP INT PIPE TERM

DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus
export DBUS_SYSTEM_BUS_ADDRESS

render_labels "$work/label.pwg" 1
test_file=$(print_job_test)
ticks=$(getconf CLK_TCK)

# lprint with everything under folder $1: state and domain socket (SNAP_DATA,
# SNAP_COMMON as root, TMPDIR otherwise), spool, log. Sets lprint_pid and
# lprint_port and adds printer Bench, printing into $1/out.
start_lprint() {
    lp=$1
    mkdir -p "$lp/home" "$lp/spool" "$lp/out"
    HOME=$lp/home SNAP_DATA=$lp/home SNAP_COMMON=$lp/home TMPDIR=$lp/home XDG_CONFIG_HOME=$lp/home \
        lprint server -o server-hostname=127.0.0.1 -o log-file="$lp/server.log" -o log-level=info \
        -o spool-directory="$lp/spool" -o tls=no > "$lp/server.out" 2>&1 &
    lprint_pid=$!
    await "$lp/server.log" "Starting system"
    lprint_port=$(sed -n "s/.*Listening for connections on '\*:\([0-9]*\)'.*/\1/p" "$lp/server.log" | head -n 1)
    HOME=$lp/home SNAP_DATA=$lp/home SNAP_COMMON=$lp/home TMPDIR=$lp/home XDG_CONFIG_HOME=$lp/home \
        lprint add -d Bench -m zpl_4inch-300dpi-dt -v "file://$lp/out" > /dev/null
}

# Sends the label $2 times to the server on port $1. LPrint answers each
# Print-Job once it has printed the label, quill once it has queued it.
print_labels() {
    n=0
    while [ "$n" -lt "$2" ]; do
        ipptool -tf "$work/label.pwg" "ipp://127.0.0.1:$1/ipp/print/Bench" "$test_file" > "$work/ipptool.out" ||
            { echo "peer_bench: a label to port $1 failed:" >&2; cat "$work/ipptool.out" >&2; exit 1; }
        n=$((n + 1))
    done
}

# One server's share of a run: a warm-up label, then LABELS labels measured
# from the first request until the last has printed. Appends CPU ms per
# label to $work/$3.cpu and peak kB to $work/$3.peak.
measure() {
    pid=$1 port=$2 name=$3 log=$4
    print_labels "$port" 1
    await_completed "$log" 1
    before=$(cpu_ticks "$pid")
    if [ "$queue" = 1 ]; then
        print_labels "$port" "$labels"
    else
        sent=0
        while [ "$sent" -lt "$labels" ]; do
            print_labels "$port" 1
            sent=$((sent + 1))
            await_completed "$log" $((sent + 1))
        done
    fi
    await_completed "$log" $((labels + 1))
    after=$(cpu_ticks "$pid")
    echo "$before $after" | awk -v t="$ticks" -v n="$labels" '{ print ($2 - $1) * 1000 / t / n }' >> "$work/$name.cpu"
    peak_kb "$pid" >> "$work/$name.peak"
}

run=1
while [ "$run" -le "$runs" ]; do
    dir=$work/run$run
    mkdir -p "$dir/quill/out/captures"
    start_quill_app "$build" "$dir/quill" "file://$dir/quill/out/captures" -o file-devices="$dir/quill/out"
    start_lprint "$dir/lprint"
    if [ $((run % 2)) -eq 1 ]; then
        measure "$app_pid" "$app_port" quill "$dir/quill/server.log"
        measure "$lprint_pid" "$lprint_port" lprint "$dir/lprint/server.log"
    else
        measure "$lprint_pid" "$lprint_port" lprint "$dir/lprint/server.log"
        measure "$app_pid" "$app_port" quill "$dir/quill/server.log"
    fi
    stop_servers
    # Both wrote the label (each writes its file over, job after job).
    for out in "$dir/quill/out/captures/Untitled.prn" "$dir/lprint/out/Untitled.prn"; do
        [ -s "$out" ] || { echo "peer_bench: run $run: nothing printed to $out" >&2; exit 1; }
    done
    rm -rf "$dir"
    run=$((run + 1))
done

paste "$work/quill.cpu" "$work/lprint.cpu" | awk '{ print $1 / $2 }' > "$work/cpu.ratio"
paste "$work/quill.peak" "$work/lprint.peak" | awk '{ print $1 / $2 }' > "$work/peak.ratio"
mb() { awk '{ print $1 / 1024 }'; }
row() {
    printf '%-18s %7.2f  %-13s %7.1f  %s\n' "$1" "$(median < "$work/$2.cpu")" "($(spread %.2f < "$work/$2.cpu"))" \
        "$(mb < "$work/$2.peak" | median)" "($(mb < "$work/$2.peak" | spread %.1f))"
}
printf '4 x 6 in label (1200 x 1800 dots, PWG raster at 300 dpi), %s paired runs of %s one-label jobs %s, file devices\n' \
    "$runs" "$labels" "$([ "$queue" = 1 ] && echo "sent at once" || echo "one after another")"
printf 'LPrint %s with driver zpl_4inch-300dpi-dt; medians (range)\n' "$(lprint --version 2> /dev/null | head -n 1)"
printf '%-18s %-22s %s\n' "" "CPU per label (ms)" "peak memory (MB)"
row quill-printer-app quill
row lprint lprint
printf '%-18s %7.2f  %-13s %7.2f  %s\n' "quill / lprint" "$(median < "$work/cpu.ratio")" \
    "($(spread %.2f < "$work/cpu.ratio"))" "$(median < "$work/peak.ratio")" "($(spread %.2f < "$work/peak.ratio"))"
printf 'goals: CPU at most 0.8 of LPrint%s, memory at most LPrint%s\n' \
    "$(median < "$work/cpu.ratio" | awk '{ print ($1 <= 0.8) ? " (met)" : " (not met)" }')" \
    "$(median < "$work/peak.ratio" | awk '{ print ($1 <= 1) ? " (met)" : " (not met)" }')"
