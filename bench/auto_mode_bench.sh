#!/bin/sh
# The print modes on four labels: a shipping label (text from 6 to 14 pt,
# hairlines, a barcode), a receipt, a logo with grey boxes, and a photo
# (make_photo). The first three are drawn in PostScript and rendered by
# Ghostscript anti-aliased at 300 dpi, as a PDF or PostScript job reaches the
# printer (bench/draw_labels.sh). auto_mode_bench prints each in error
# diffusion, threshold and the automatic mode and reports stream bytes,
# isolated dots along edges and grey errors; with a directory, crops of the
# pages are written there as PNG.
#
#   bench/auto_mode_bench.sh BUILD_DIR [PICTURE_DIR]
set -eu

build=$1
pictures=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/quill-auto-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

. "$(dirname "$0")/draw_labels.sh"
draw_labels "$work"

"$build/bench/make_photo" "$work/photo.pgm" 800 600

run() {
    name=$1
    shift
    if [ -n "$pictures" ]; then
        "$build/bench/auto_mode_bench" "$name" "$work/$name.png" "$@" --pictures "$pictures"
    else
        "$build/bench/auto_mode_bench" "$name" "$work/$name.png" "$@"
    fi
}

run ship --crop 20,80,480,330
run receipt --crop 0,60,576,330
# The grey boxes in picture rows: 600 - 60 - 120 = 420.
run logo --grey 40,420,180,120 --grey 300,420,180,120 --grey 560,420,180,120 --crop 0,120,800,440
# The photo is all grey: its edge dots are not counted.
mv "$work/photo.pgm" "$work/photo.png"
run photo --grey 0,0,800,600 --crop 200,150,400,250
