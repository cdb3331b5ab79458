#!/bin/sh
# Time to a printed label over a 115,200-baud link, as a Bluetooth serial
# port is: for the demo label (samples/label-4x6.ps rendered by Ghostscript at
# 300 dpi, as quillctl renders a PDF), a shipping label and a receipt
# (bench/draw_labels.sh) and a 4 x 6 in photo (make_photo), in every print
# mode, the job's bytes and the seconds they take (label_time_bench).
#
# Then the computed seconds against a real run: quillctl prints the demo label
# in each mode into quill-printer-sim on a pseudo-terminal paced to 115200
# baud. "sent" is quillctl's own time from the first frame to the printer's
# answer to the last ("seconds" of --json); "whole" is the quillctl process,
# connecting and asking the printer's width and status included. RUNS runs
# each (default 1); medians.
#
#   bench/label_time_bench.sh BUILD_DIR [RUNS]
set -eu

build=$1
runs=${2:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quill-label-time.XXXXXX")
sim=""
cleanup() {
    [ -z "$sim" ] || kill "$sim" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

. "$here/bench/draw_labels.sh"
draw_labels "$work"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r300 -sOutputFile="$work/demo.png" "$here/samples/label-4x6.ps"
"$build/bench/make_photo" "$work/photo.pgm" 1200 1800

"$build/bench/label_time_bench" demo-label="$work/demo.png" shipping="$work/ship.png" \
    receipt="$work/receipt.png" photo="$work/photo.pgm" | tee "$work/table"

"$build/quill-printer-sim" --baud 115200 > "$work/uri" 2> /dev/null &
sim=$!
i=0
while [ ! -s "$work/uri" ] && [ "$i" -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
uri=$(head -n 1 "$work/uri")

echo
echo "The demo label through quillctl into quill-printer-sim at 115200 baud ($runs run(s) a mode, medians):"
printf '%-19s %10s %10s %10s %10s %9s\n' mode "job bytes" "computed" "sent (s)" "whole (s)" "sent/comp"
for mode in auto 5 0 1 2 3 4; do
    : > "$work/sent"
    : > "$work/whole"
    i=0
    while [ "$i" -lt "$runs" ]; do
        start=$(date +%s.%N)
        "$build/quillctl/quillctl" --device "$uri" --json --timeout 30 print --mode "$mode" "$work/demo.png" \
            > "$work/out"
        end=$(date +%s.%N)
        echo "$start $end" | awk '{ print $2 - $1 }' >> "$work/whole"
        sed 's/.*"seconds":\([0-9.]*\).*/\1/' "$work/out" >> "$work/sent"
        bytes=$(sed 's/.*"bytes":\([0-9]*\).*/\1/' "$work/out")
        i=$((i + 1))
    done
    # The table's line for this label and mode: its name, job bytes and seconds.
    row=$(awk -v m="$mode" '$1 == "demo-label" && $5 == m {
        print $(NF - 1), $NF, (m == "auto") ? "auto" : $5 " " $6 }' "$work/table")
    set -- $row
    computed=$2
    if [ "$1" != "$bytes" ]; then
        echo "label_time_bench: quillctl sent $bytes bytes in mode $mode, the table says $1" >&2
        exit 1
    fi
    shift 2
    sent=$(median < "$work/sent")
    whole=$(median < "$work/whole")
    printf '%-19s %10s %10.2f %10.2f %10.2f %9s\n' "$*" "$bytes" "$computed" "$sent" "$whole" \
        "$(echo "$sent $computed" | awk '{ printf "%.3f", $1 / $2 }')"
done
