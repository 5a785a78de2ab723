#!/usr/bin/env bash
# Starts the real program on a virtual X server and waits for its main window to appear.
set -euo pipefail
program=$1
if [ -z "${QUORIN_SMOKE_INNER:-}" ]; then
    exec env QUORIN_SMOKE_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
unset QT_QPA_PLATFORM
"$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"QuorinBate 1.0"'; then
        kill -0 $pid
        echo "main window shown"
        exit 0
    fi
    sleep 0.1
done
echo "main window did not appear" >&2
exit 1
