#!/usr/bin/env bash
# The window's benchmark with a screen reader listening: bench_gui in a real window on a virtual X
# server, with a session bus of its own, the accessibility bus and a client registered for text events,
# so that every text change of the pane goes over the bus as it does for a user of a screen reader.
# bench_gui prints the button against the engine alone beside its target; the client then says how
# many text events it got and how many characters they carried.
#
#   bash bench/run_screen_reader_bench.sh [BUILD_DIR]      (RUNS=3 LINES=1000000 DATA=bench/data)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ -z "${QUORIN_BENCH_INNER:-}" ]; then
    exec env QUORIN_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
fi
runs=${RUNS:-3}
lines=${LINES:-1000000}
data=${DATA:-bench/data}
[ -x "$build/bench/bench_gui" ] && [ -x "$build/bench/make_inputs" ] || {
    echo "build first: cmake --build $build" >&2
    exit 1
}
mkdir -p "$data"
file=$data/keywords-$lines.utf8.txt
[ -f "$file" ] || "$build/bench/make_inputs" --only=keywords "$data" "$lines" >/dev/null

launcher=
listener=
report=$(mktemp)
cleanup() {
    for pid in $listener $launcher; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -f "$report"
}
trap cleanup EXIT
/usr/libexec/at-spi-bus-launcher --launch-immediately &
launcher=$!
for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1 && break
    sleep 0.1
done

/usr/bin/python3 - "$report" <<'EOF' &
import signal, sys
import pyatspi
from gi.repository import GLib
counts = {"events": 0, "characters": 0}
def record(event):
    counts["events"] += 1
    if isinstance(event.any_data, str):
        counts["characters"] += len(event.any_data)
def stop(*_):
    with open(sys.argv[1], "w") as out:
        out.write(f"listener: {counts['events']} text events carrying {counts['characters']} characters\n")
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
pyatspi.Registry.registerEventListener(record, "object:text-changed")
GLib.timeout_add(200, lambda: True)
pyatspi.Registry.start()
EOF
listener=$!
sleep 2

QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$build/bench/bench_gui" "$file" "$runs"
kill "$listener"
wait "$listener" 2>/dev/null || true
listener=
cat "$report"
