#!/usr/bin/env bash
# Runs the real program as a screen reader's user does: on a virtual X server, with a session bus of its
# own, the accessibility bus and its registry, and a client listening for text events. Everything started
# here ends with the run, also when a check fails or the time runs out.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QUORIN_SCREEN_READER_INNER:-}" ]; then
    exec env QUORIN_SCREEN_READER_INNER=1 timeout -k 10 180 \
        xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
fi
unset QT_QPA_PLATFORM
folder=$(mktemp -d)
launcher=
cleanup() {
    if [ -n "$launcher" ]; then
        kill "$launcher" 2>/dev/null || true
        wait "$launcher" 2>/dev/null || true
    fi
    rm -rf "$folder"
}
trap cleanup EXIT

# The launcher owns the accessibility bus; the registry on it is started when the client first asks.
/usr/libexec/at-spi-bus-launcher --launch-immediately &
launcher=$!
for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1; then
        break
    fi
    sleep 0.1
done
# Debian's interpreter, whose modules the bindings are installed for.
/usr/bin/python3 "$here/screen_reader_client.py" "$program" "$folder" "$2"
