#!/bin/sh
# Runs CUPS's own filter chain (cupsfilter) with a given rastertoquill in the
# place of an installed one, so that nothing needs installing:
#
#   scripts/cupsfilter-run.sh FILTER PPD INPUT FINAL-TYPE [cupsfilter options...]
#
# FINAL-TYPE printer/quill gives the printer's command stream on standard
# output; application/vnd.cups-raster stops at the raster our filter reads.
set -eu

if [ $# -lt 4 ]; then
    echo "usage: $0 FILTER PPD INPUT FINAL-TYPE [cupsfilter options...]" >&2
    exit 2
fi
filter=$1 ppd=$2 input=$3 type=$4
shift 4

cupsfilter=$(command -v cupsfilter || echo /usr/sbin/cupsfilter)
serverbin=$(cups-config --serverbin)
work=$(mktemp -d "${TMPDIR:-/tmp}/quill-cups.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# A server directory holding CUPS's filters and ours.
mkdir "$work/filter"
for f in "$serverbin"/filter/*; do
    ln -s "$f" "$work/filter/"
done
rm -f "$work/filter/rastertoquill"
ln -s "$(cd "$(dirname "$filter")" && pwd)/$(basename "$filter")" "$work/filter/rastertoquill"
printf 'ServerBin %s\n' "$work" > "$work/cups-files.conf"

"$cupsfilter" -e -c "$work/cups-files.conf" -p "$ppd" -m "$type" "$@" "$input"
