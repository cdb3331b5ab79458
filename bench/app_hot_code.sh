#!/bin/sh
# Writes printer-app/hot_code.txt: the functions quill-printer-app runs when
# it starts, gets a printer added and prints the demo's 4 x 6 in label
# five times (samples/label-4x6.ps as PWG raster, to a file device; some
# code runs only from the third job on), the most run first. The program is
# linked with its code in that order where lld is found (see
# printer-app/CMakeLists.txt), so that what a server touches sits in few
# pages; a list gone stale only costs memory. Run it again after
# larger changes to the start-up or the job's path, on a Release build.
# Needs valgrind (callgrind). Linux only.
#
#   bench/app_hot_code.sh BUILD_DIR
set -eu

if [ "$#" -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/app_bench_common.sh"
need_tool valgrind
build=$(cd "$1" && pwd)
list=$(cd "$here/.." && pwd)/printer-app/hot_code.txt

work=$(mktemp -d "${TMPDIR:-/tmp}/quill-hot-code.XXXXXX")
app_pid=''
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 1' HUP INT PIPE TERM

DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus
export DBUS_SYSTEM_BUS_ADDRESS
render_labels "$work/label.pwg" 1
test_file=$(print_job_test)

app=$work/app
mkdir -p "$app/out/captures" "$app/state" "$app/spool"
QUILL_PRINTER_APP_SOCKET=$app/app.sock TMPDIR=$app \
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/callgrind.out" \
    "$build/printer-app/quill-printer-app" server -o server-port=0 -o server-hostname=127.0.0.1 \
    -o state-directory="$app/state" -o spool-directory="$app/spool" -o log-level=info \
    -o server-options=no-tls -o file-devices="$app/out" > "$app/server.log" 2>&1 &
app_pid=$!
i=0
while ! grep -q "Listening for connections on '127.0.0.1:" "$app/server.log" 2> /dev/null; do
    i=$((i + 1))
    [ "$i" -gt 600 ] && { echo "app_hot_code: the server did not start:" >&2; cat "$app/server.log" >&2; exit 1; }
    sleep 0.1
done
port=$(sed -n "s/.*Listening for connections on '127.0.0.1:\([0-9]*\)'.*/\1/p" "$app/server.log" | head -n 1)
QUILL_PRINTER_APP_SOCKET=$app/app.sock TMPDIR=$app \
    "$build/printer-app/quill-printer-app" add -u "ipp://127.0.0.1:$port" -d Bench -m quill -v "file://$app/out/captures"
for n in 1 2 3 4 5; do
    ipptool -tf "$work/label.pwg" "ipp://127.0.0.1:$port/ipp/print/Bench" "$test_file" > /dev/null
    await_completed "$app/server.log" "$n"
done
kill "$app_pid"
wait "$app_pid" || true
app_pid=''

# The program's own functions, by instructions run; callgrind names them as
# the linker does.
{
    echo "# Written by bench/app_hot_code.sh: the functions quill-printer-app runs to start and print a label."
    callgrind_annotate --threshold=100 "$work/callgrind.out" |
        sed -n 's|^ *[0-9,]* *([ 0-9.]*%) *[^ ]*:\([^ ]*\) \[.*/quill-printer-app\]$|\1|p' |
        grep -v '^0x' | grep -v "'"
    # PAPPL's functions that the program defines in their place: callgrind
    # counts their runs to libpappl.
    nm --defined-only "$build/printer-app/quill-printer-app" | awk '$2 == "T" && $3 ~ /^_?pappl/ { print $3 }'
} > "$list.new"
mv "$list.new" "$list"
echo "app_hot_code: $(grep -vc '^#' "$list") functions in $list"
