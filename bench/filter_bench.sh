#!/bin/sh
# The filter as CUPS runs it, on one A4 page and one 4 x 6 in label at 300
# dpi, paired run by run with ImageMagick's Floyd-Steinberg dither of the same
# page: in each pair both run back to back, in alternating order, so that the
# machine's other work weighs on both alike. Prints the medians of RUNS pairs
# with their range and the median of the pairs' ratios, and the median peak
# resident memory of 3 runs (/usr/bin/time -v); then the same memory for the
# largest page the printer takes (2592 x 65535 dots of noise).
# The load average before and after says how busy the machine was, and the
# threads running at that moment (the filter takes its second core only when
# the others leave one idle).
#
#   bench/filter_bench.sh BUILD_DIR [RUNS]
#   CONVERT=...   ImageMagick's convert (default /usr/bin/convert; skipped if absent)
#   BASELINE=...  another rastertoquill, run in the same pairs for a before/after
set -eu

build=$1
runs=${2:-7}
convert=${CONVERT:-/usr/bin/convert}
baseline=${BASELINE:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/quill-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

load() {
    if [ -r /proc/loadavg ]; then
        awk '{ split($4, r, "/"); print $1, $2, $3 " (running now: " r[1] ")" }' /proc/loadavg
    else
        uptime
    fi
}
echo "load average before: $(load)"

# Runs the commands given as name=command lines on standard input RUNS times
# each, interleaved and in rotating order, and prints their wall times and
# their processor times (user and system, all threads: steadier than wall
# time on a busy machine).
pairs() {
    python3 -c '
import os, statistics, subprocess, sys, time
runs = int(sys.argv[1])
cmds = [line.rstrip("\n").split("=", 1) for line in sys.stdin if "=" in line]
times = {n: [] for n, _ in cmds}
cpu = {n: [] for n, _ in cmds}
for r in range(runs):
    order = cmds[r % len(cmds):] + cmds[:r % len(cmds)]
    for name, cmd in order:
        with open(os.devnull, "wb") as null:
            start = time.perf_counter()
            child = subprocess.Popen(cmd, shell=True, stdout=null, stderr=null)
            _, status, usage = os.wait4(child.pid, 0)
            times[name].append((time.perf_counter() - start) * 1000)
            cpu[name].append((usage.ru_utime + usage.ru_stime) * 1000)
        if status != 0:
            sys.exit("%s failed" % name)
first = cmds[0][0]
for name, _ in cmds:
    for what, values in (("wall", times), ("cpu", cpu)):
        t = values[name]
        line = "  %-9s %-4s median %8.1f ms  (range %.1f .. %.1f)" % (name, what, statistics.median(t), min(t), max(t))
        if name != first:
            ratios = [a / b for a, b in zip(t, values[first])]
            line += "  %s / %s: %.1fx (range %.1f .. %.1f)" % (
                name, first, statistics.median(ratios), min(ratios), max(ratios))
        print(line)
' "$runs"
}

# Median peak resident memory of 3 runs of a command.
peak() {
    for i in 1 2 3; do
        /usr/bin/time -v -o "$work/time.txt" "$@" > /dev/null 2>&1
        sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
    done | sort -n | sed -n 2p | awk '{ printf "%.1f MB", $1 / 1024 }'
}

# Peak resident memory of the filter (and the baseline) on a raster page.
peaks() {
    filter=$(peak "$build/rastertoquill" 1 bench bench 1 '' "$1")
    echo "  peak RSS, median of 3: filter $filter${baseline:+, baseline $(peak "$baseline" 1 bench bench 1 '' "$1")}"
}

for page in "A4 2480 3508" "4x6in 1200 1800"; do
    set -- $page
    "$build/bench/make_raster" "$work/$1.ras" "$2" "$3" "$work/$1.pgm"
    echo "$1 ($2 x $3 dots), $runs pairs:"
    {
        echo "filter=\"$build/rastertoquill\" 1 bench bench 1 '' \"$work/$1.ras\""
        if [ -n "$baseline" ]; then
            echo "baseline=\"$baseline\" 1 bench bench 1 '' \"$work/$1.ras\""
        fi
        if [ -x "$convert" ]; then
            echo "convert=\"$convert\" \"$work/$1.pgm\" -dither FloydSteinberg -monochrome \"$work/$1.pbm\""
        fi
    } | pairs
    peaks "$work/$1.ras"
done

# The largest page: what the filter holds at its peak.
"$build/bench/make_raster" --noise "$work/largest.ras" 2592 65535
echo "largest page (2592 x 65535 dots of noise):"
peaks "$work/largest.ras"
echo "load average after: $(load)"
