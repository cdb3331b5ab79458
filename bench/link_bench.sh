#!/bin/sh
# quillctl print of one 4 x 6 in page (1200 x 1800 dots at 300 dpi) against
# quill-printer-sim: the demo label (samples/label-4x6.ps rendered by
# Ghostscript to PNG) and a photo-like page (PGM). For each: the stream's
# size, the median host CPU of the whole quillctl process (user + system,
# against an unpaced simulator), and the median wall time over a link paced
# to 115200 baud as a Bluetooth serial port is. RUNS runs each.
#
#   bench/link_bench.sh BUILD_DIR [RUNS]
set -eu

build=$1
runs=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quill-link-bench.XXXXXX")
sims=""
cleanup() {
    for pid in $sims; do kill "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Starts a simulator with the given options; sets $uri.
start_sim() {
    "$build/quill-printer-sim" --tcp 0 "$@" > "$work/uri.$#" 2> /dev/null &
    sims="$sims $!"
    i=0
    while [ ! -s "$work/uri.$#" ] && [ "$i" -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    uri=$(head -n 1 "$work/uri.$#")
}

gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r300 -sOutputFile="$work/label.png" "$here/samples/label-4x6.ps"
"$build/bench/make_photo" "$work/photo.pgm" 1200 1800

start_sim
fast=$uri
start_sim --baud 115200
slow=$uri

printf '%-10s %14s %16s %22s\n' page "stream (kB)" "host CPU (ms)" "115200 baud (s)"
for picture in label.png photo.pgm; do
    : > "$work/cpu"
    : > "$work/wall"
    i=0
    while [ "$i" -lt "$runs" ]; do
        # Ten prints per measurement: time(1) counts in hundredths of a second.
        /usr/bin/time -f '%U %S' -o "$work/time" sh -c 'for k in 1 2 3 4 5 6 7 8 9 10; do
            "$1" --device "$2" --json print "$3" > /dev/null || exit 1; done' sh "$build/quillctl/quillctl" "$fast" \
            "$work/$picture"
        awk '{ print ($1 + $2) * 100 }' "$work/time" >> "$work/cpu"
        "$build/quillctl/quillctl" --device "$slow" --json --timeout 30 print "$work/$picture" > "$work/out"
        sed 's/.*"seconds":\([0-9.]*\).*/\1/' "$work/out" >> "$work/wall"
        bytes=$(sed 's/.*"bytes":\([0-9]*\).*/\1/' "$work/out")
        i=$((i + 1))
    done
    printf '%-10s %14.1f %16.1f %22.2f\n' "${picture%.*}" "$(echo "$bytes" | awk '{ print $1 / 1000 }')" \
        "$(median < "$work/cpu")" "$(median < "$work/wall")"
done
