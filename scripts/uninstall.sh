#!/bin/sh
# Removes what scripts/install.sh recorded: every file it installed, then every
# directory it created that is empty by then, and refreshes the loader's
# cache when the library leaves a folder the loader searches.
#
#   scripts/uninstall.sh RECORD [MANIFEST]
#
# Without RECORD (an install by plain cmake --install), the files listed in
# cmake's MANIFEST (build/install_manifest.txt) are removed instead.
# ldconfig is looked up as the install looks it up: on PATH, then in the sbin
# folders a user's PATH may lack.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 RECORD [MANIFEST]" >&2
    exit 2
fi
record=$1 manifest=${2:-}

if [ -f "$record" ]; then
    files=$(sed -n 's/^f //p' "$record")
    dirs=$(sed -n 's/^d //p' "$record")
elif [ -n "$manifest" ] && [ -f "$manifest" ]; then
    files=$(cat "$manifest")
    dirs=
else
    echo "uninstall: no record of an install ($record): nothing to remove" >&2
    exit 1
fi

ldconfig=$(command -v ldconfig || true)
if [ -z "$ldconfig" ]; then
    for candidate in /sbin/ldconfig /usr/sbin/ldconfig; do
        if [ -x "$candidate" ]; then ldconfig=$candidate; break; fi
    done
fi

# Whether the loader searches the folder: ldconfig -v lists each folder it
# searches as "<folder>: (from ...)".
searched() {
    [ -x "$ldconfig" ] || return 1
    wanted=$(cd "$1" 2>/dev/null && pwd -P) || return 1
    "$ldconfig" -v -N -X 2>/dev/null | sed -n 's|^\(/[^:]*\):.*|\1|p' | while IFS= read -r dir; do
        if [ "$(cd "$dir" 2>/dev/null && pwd -P)" = "$wanted" ]; then
            echo yes
        fi
    done | grep -q yes
}

# Asked before the library goes, while its folder is still there.
refresh=no
if printf '%s\n' "$files" | grep '/libquill\.so' | while IFS= read -r lib; do
    if searched "$(dirname "$lib")"; then echo yes; fi
done | grep -q yes; then
    refresh=yes
fi

printf '%s\n' "$files" | while IFS= read -r path; do
    [ -n "$path" ] || continue
    if [ -e "$path" ] || [ -L "$path" ]; then
        echo "-- Removing: $path"
        rm -f "$path" || true
    fi
done
# Deepest first, so that a folder goes once the folders in it have gone.
printf '%s\n' "$dirs" | awk 'length { print length($0) "\t" $0 }' | sort -rn | cut -f2- |
    while IFS= read -r dir; do
        if rmdir "$dir" 2>/dev/null; then
            echo "-- Removing: $dir/"
        fi
    done

failed=no
if [ "$refresh" = yes ]; then
    echo "-- Updating the loader's cache (ldconfig)"
    "$ldconfig" || failed=yes
fi

remaining=$(printf '%s\n' "$files" | while IFS= read -r path; do
    if [ -n "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then echo "$path"; fi
done)
if [ -n "$remaining" ]; then
    echo "uninstall: some files could not be removed (run it as root or with sudo):" >&2
    printf '  %s\n' "$remaining" >&2
    exit 1
fi
[ -f "$record" ] && rm -f "$record"
if [ "$failed" = yes ]; then
    echo "uninstall: ldconfig failed: run it as root" >&2
    exit 1
fi
exit 0
