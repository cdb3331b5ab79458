# Shared by the printer application benchmarks (sourced, not run): medians,
# waits, the demo label as PWG raster, a private quill-printer-app server.
# Linux only (servers are measured through /proc).

# Stops the script with a hint when tool $1 (Debian package of the same name)
# is missing.
need_tool() {
    command -v "$1" > /dev/null 2>&1 && return
    echo "$(basename "$0" .sh): $1 is not installed (apt-get install $1)" >&2
    exit 1
}

# The median of the numbers on standard input, one a line.
median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The smallest and largest of the numbers on standard input, "MIN-MAX" with
# format (a printf format for one number).
spread() {
    sort -n | awk -v f="$1" 'NR == 1 { lo = $1 } { hi = $1 } END { printf f "-" f, lo, hi }'
}

# Waits up to 20 s for a line matching pattern $2 in file $1; names both and
# shows the file when it gives up.
await() {
    i=0
    while ! grep -q "$2" "$1" 2> /dev/null; do
        i=$((i + 1))
        [ "$i" -gt 200 ] && { echo "$(basename "$0"): gave up waiting for '$2' in $1:" >&2; cat "$1" >&2; exit 1; }
        sleep 0.1
    done
}

# Waits until the server log $1 shows $2 jobs completed (a minute, and 2 s
# a job more).
await_completed() {
    limit=$((600 + 20 * $2)) i=0
    while [ "$(grep -c '\] Completed' "$1")" -lt "$2" ]; do
        i=$((i + 1))
        [ "$i" -gt "$limit" ] && { echo "$(basename "$0"): $2 jobs did not complete; the server's log:" >&2; tail -n 30 "$1" >&2; exit 1; }
        sleep 0.1
    done
}

# samples/label-4x6.ps rendered by Ghostscript, $2 times over, into the PWG
# raster file $1 (8-bit grey at 300 dpi: 1200 x 1800 dots a label).
render_labels() {
    out=$1 count=$2
    label=$(cd "$(dirname "$0")/.." && pwd)/samples/label-4x6.ps
    set --
    while [ "$#" -lt "$count" ]; do set -- "$@" "$label"; done
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pwgraster -r300 -dcupsColorSpace=18 -dcupsBitsPerColor=8 \
        -sOutputFile="$out" "$@" 2> /dev/null
}

# CUPS's ipptool test that sends its file with Print-Job.
print_job_test() {
    cupsconfig=$(command -v cups-config || true)
    echo "$([ -n "$cupsconfig" ] && "$cupsconfig" --datadir || echo /usr/share/cups)/ipptool/print-job.test"
}

# The server's CPU time so far (user + system, of every thread it ran) in
# clock ticks, and its peak resident memory in kB.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
peak_kb() { sed -n 's/^VmHWM:[^0-9]*\([0-9]*\).*/\1/p' "/proc/$1/status"; }

# Starts quill-printer-app from build dir $1 with everything under folder $2
# (state, spool, its own socket, log server.log), on 127.0.0.1 and a port of
# its choosing, and adds printer Bench on device $3; further arguments are
# more server options. Sets app_pid and app_port.
start_quill_app() {
    app_build=$1 app_dir=$2 app_device=$3
    shift 3
    mkdir -p "$app_dir"
    QUILL_PRINTER_APP_SOCKET=$app_dir/app.sock TMPDIR=$app_dir \
        "$app_build/printer-app/quill-printer-app" server -o server-port=0 -o server-hostname=127.0.0.1 \
        -o state-directory="$app_dir/state" -o spool-directory="$app_dir/spool" -o log-level=info \
        -o server-options=no-tls "$@" > "$app_dir/server.log" 2>&1 &
    app_pid=$!
    await "$app_dir/server.log" "Listening for connections on '127.0.0.1:"
    app_port=$(sed -n "s/.*Listening for connections on '127.0.0.1:\([0-9]*\)'.*/\1/p" "$app_dir/server.log" | head -n 1)
    QUILL_PRINTER_APP_SOCKET=$app_dir/app.sock TMPDIR=$app_dir \
        "$app_build/printer-app/quill-printer-app" add -u "ipp://127.0.0.1:$app_port" -d Bench -m quill -v "$app_device"
}
