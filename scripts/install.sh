#!/bin/sh
# Installs a build with cmake --install and records what it put in place, so
# that scripts/uninstall.sh removes exactly that:
#
#   scripts/install.sh BUILD_DIR RECORD [cmake --install options...]
#
# RECORD gets one line per installed file ("f PATH") and per directory the
# install created ("d PATH"); a record from an earlier install is kept and
# added to. DESTDIR is honoured as cmake honours it; CMAKE names the cmake to
# run.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR RECORD [cmake --install options...]" >&2
    exit 2
fi
build=$1 record=$2
cmake=${CMAKE:-cmake}
shift 2

stage=$(mktemp -d "${TMPDIR:-/tmp}/quill-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT INT TERM

# A staged run names every file and directory without touching the real
# destination; the directories missing there now are the ones the real run
# creates. Its output would only repeat the real run's.
if ! DESTDIR=$stage "$cmake" --install "$build" "$@" > "$stage.log" 2>&1; then
    cat "$stage.log" >&2
    rm -f "$stage.log"
    echo "install: cmake --install failed; nothing was installed" >&2
    exit 1
fi
rm -f "$stage.log"
destdir=${DESTDIR:-}
new=$stage.record
(
    cd "$stage"
    find . ! -type d | sed 's|^\.||' | while IFS= read -r path; do
        printf 'f %s%s\n' "$destdir" "$path"
    done
    find . -type d ! -name . | sed 's|^\.||' | while IFS= read -r path; do
        [ -e "$destdir$path" ] || printf 'd %s%s\n' "$destdir" "$path"
    done
) > "$new"

# Recorded before the real run, so that an install cut short (no permission,
# a full disk) can still be taken back with scripts/uninstall.sh.
if [ -f "$record" ]; then
    cat "$record" >> "$new"
fi
sort -u "$new" > "$record"
rm -f "$new"

if ! "$cmake" --install "$build" "$@"; then
    echo "install: cmake --install failed (as root, or with sudo?); what it put in place is" \
        "recorded in $record, which make uninstall takes back" >&2
    exit 1
fi
