#!/bin/sh
# The demo: the bundled 4 x 6 in label through CUPS's own filter chain into
# this build's rastertoquill, then through the printer emulator.
#
#   scripts/demo.sh [BUILD_DIR]
#
# Writes out/label-4x6.pdf, out/demo.bin (the printer's command stream),
# out/demo-page1.png (the page as the printer would print it) and
# out/demo-frames.txt, and prints a summary.
set -eu

build=${1:-build}
cd "$(dirname "$0")/.."
mkdir -p out

gs -q -dSAFER -sDEVICE=pdfwrite -o out/label-4x6.pdf samples/label-4x6.ps
scripts/cupsfilter-run.sh "$build/rastertoquill" ppd/quill.ppd out/label-4x6.pdf printer/quill \
    -o PageSize=4x6.Fullbleed > out/demo.bin 2> out/demo-cupsfilter.log || {
    echo "cupsfilter failed; its messages are in out/demo-cupsfilter.log" >&2
    exit 1
}

rm -rf out/pages
mkdir out/pages
"$build/quill-emulate" out/demo.bin --png out/pages > out/demo-frames.txt
mv out/pages/page-1.png out/demo-page1.png
rm -rf out/pages

chain=$(sed -n 's/^INFO: \([a-z0-9]*\) (PID [0-9]*) started\.$/\1/p' out/demo-cupsfilter.log | paste -sd' ' - | sed 's/ / -> /g')
bytes=$(wc -c < out/demo.bin | tr -d ' ')
# The first speed and darkness frames as the emulator lists them:
# "speed S" and "darkness SELECTOR COARSE FINE".
speed=$(sed -n 's/^ *[0-9]*  speed \([0-9]*\)$/\1/p' out/demo-frames.txt | head -n 1)
darkness=$(sed -n 's/^ *[0-9]*  darkness \([0-9]* [0-9]* [0-9]*\)$/\1/p' out/demo-frames.txt | head -n 1)

echo "Quill demo: samples/label-4x6.ps, a 4 x 6 in label at 300 dpi (PageSize=4x6.Fullbleed)"
echo
echo "  CUPS filter chain   $chain"
echo "  command stream      out/demo.bin, $bytes bytes"
echo
echo "  What the printer receives (byte offset, command):"
sed 's/^/    /' out/demo-frames.txt
echo
if [ -n "$speed" ]; then
    echo "  speed $speed             print speed $speed of 1 (slowest) to 5 (fastest): the job's PrintSpeed"
fi
if [ -n "$darkness" ]; then
    set -- $darkness
    echo "  darkness $1 $2 $3     $1: both levels follow ($1 = coarse and fine, 0 = coarse only);"
    echo "                      coarse level $2: the job's Darkness (1 lightest to 15 darkest);"
    echo "                      fine level $3: the filter always asks for 50, and every level is"
    echo "                      capped to 15"
fi
echo
echo "  Printed page        out/demo-page1.png"
echo "  Frames, in full     out/demo-frames.txt"
echo "  CUPS messages       out/demo-cupsfilter.log"
