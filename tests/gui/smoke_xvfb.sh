#!/usr/bin/env bash
# Starts the real program on a virtual X server and waits for its main window to appear: with no
# argument, with a file to open behind Qt's own options, and with a missing file, whose notice shows
# that the name reached the window.
set -euo pipefail
program=$1
if [ -z "${QUORIN_SMOKE_INNER:-}" ]; then
    exec env QUORIN_SMOKE_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
unset QT_QPA_PLATFORM
folder=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill $pid 2>/dev/null || true; fi; rm -rf "$folder"' EXIT

# A window of the program's own class: Qt keeps a hidden one named after the application too.
window_shown() {
    xwininfo -root -tree 2>/dev/null | grep -q "\"$1\": (\"quorin\""
}

# Starts the program with the given arguments; fails unless the window named $1 appears.
start_and_wait_for() {
    local name=$1
    shift
    "$program" "$@" &
    pid=$!
    for _ in $(seq 1 100); do
        if window_shown "$name"; then
            kill -0 $pid
            return 0
        fi
        sleep 0.1
    done
    echo "window \"$name\" did not appear for: $*" >&2
    exit 1
}

stop() {
    kill $pid
    wait $pid 2>/dev/null || true
    pid=
}

start_and_wait_for "QuorinBate 1.0"
echo "main window shown"
stop

printf 'b\na\n' >"$folder/list.txt"
start_and_wait_for "QuorinBate 1.0" -platform xcb "$folder/list.txt"
# A notice captioned with the application's title would mean the name did not get through whole.
sleep 1
if window_shown "Quorin"; then
    echo "a notice appeared for an existing file" >&2
    exit 1
fi
echo "main window shown with a file"
stop

# A name in GBK bytes, as a file manager hands it over: not UTF-8, and still the file's name.
gbk_name="$folder/$(printf '\xd6\xd0\xce\xc4').txt"
printf 'b\na\n' >"$gbk_name"
start_and_wait_for "QuorinBate 1.0" "$gbk_name"
sleep 1
if window_shown "Quorin"; then
    echo "a notice appeared for an existing file whose name is not UTF-8" >&2
    exit 1
fi
echo "main window shown with a file whose name is in GBK bytes"
stop

start_and_wait_for "Quorin" "$folder/missing.txt"
echo "notice shown for a missing file"
stop
