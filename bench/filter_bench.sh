#!/bin/sh
# The filter as CUPS runs it, on one A4 page and one 4 x 6 in label at
# 300 dpi: median wall time per page and peak resident memory over RUNS runs
# (/usr/bin/time -v), beside ImageMagick's Floyd-Steinberg dither of the
# same page (/usr/bin/convert).
#
#   bench/filter_bench.sh BUILD_DIR [RUNS]
set -eu

build=$1
runs=${2:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/quill-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs a command RUNS times; prints the median seconds and the median peak
# resident kilobytes.
measure() {
    : > "$work/times"
    : > "$work/rss"
    i=0
    while [ "$i" -lt "$runs" ]; do
        /usr/bin/time -v -o "$work/time.txt" "$@" > "$work/out" 2> /dev/null
        sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
            awk -F: '{ s = 0; for (k = 1; k <= NF; k++) s = s * 60 + $k; print s }' >> "$work/times"
        sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt" >> "$work/rss"
        i=$((i + 1))
    done
    echo "$(median < "$work/times") $(median < "$work/rss")"
}

printf '%-10s %-11s %14s %14s %18s\n' page dots "filter (ms)" "filter RSS (MB)" "convert -dither (ms)"
for page in "A4 2480 3508" "4x6in 1200 1800"; do
    set -- $page
    "$build/bench/make_raster" "$work/$1.ras" "$2" "$3" "$work/$1.pgm"
    set -- $1 $2 $3 $(measure "$build/rastertoquill" 1 bench bench 1 "" "$work/$1.ras")
    convert_ms=n/a
    if [ -x /usr/bin/convert ]; then
        convert_ms=$(measure /usr/bin/convert "$work/$1.pgm" -dither FloydSteinberg -monochrome "$work/$1.pbm" |
            awk '{ printf "%.0f", $1 * 1000 }')
    fi
    printf '%-10s %-11s %14.0f %14.1f %18s\n' "$1" "$2x$3" "$(echo "$4" | awk '{ print $1 * 1000 }')" \
        "$(echo "$5" | awk '{ print $1 / 1024 }')" "$convert_ms"
done
