#!/usr/bin/env bash
# Giant lines: two lines of 1 GiB that differ only in case (abab... and ABAB...) and a short one,
# whose keys are built and compared in pieces. Runs quorin-dedupe on them with its default memory
# and with less memory than one line (BUFFER), whole processes, and prints the time, CPU time (user +
# system) and peak memory of each run, and checks the output: the first spelling and the short line.
# Needs some 3 GiB of disk for the input and its result and about 10 GiB of memory.
#
#   bash bench/run_giant_lines_bench.sh [BUILD_DIR]
#     RUNS=1 HALF_UNITS=536870912 BUFFER=256M DATA=bench/data
#
# HALF_UNITS sets the length of the giant lines (twice that many bytes); smaller values try the
# script out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-1}
half=${HALF_UNITS:-536870912}
buffer=${BUFFER:-256M}
data=${DATA:-bench/data}
quorin=$build/src/cli/quorin-dedupe
[ -x "$quorin" ] || { echo "build first: cmake --build $build --target quorin-dedupe" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3

mkdir -p "$data"
input=$data/giant-lines-$half.txt
expected=$data/giant-lines-$half.expected
if [ ! -f "$input" ] || [ ! -f "$expected" ]; then
    "$python" - "$half" "$input" "$expected" <<'PY'
import sys
half, input_name, expected_name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
line = b'ab' * half
with open(input_name, 'wb') as f:
    f.write(line + b'\n' + line.upper() + b'\nb\n')
with open(expected_name, 'wb') as f:
    f.write(line + b'\r\nb\r\n')
PY
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/giant-lines.XXXXXX")
trap 'rm -rf "$out"' EXIT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); input $(stat -c %s "$input") bytes"
printf '%-28s %8s %8s %10s  %s\n' "run" "wall s" "cpu s" "peak MiB" "output"
for ((i = 1; i <= runs; i++)); do
    for memory in default "$buffer"; do
        args=(--encoding=UTF-8 --locale=root -T "$out")
        [ "$memory" = default ] || args+=(-S "$memory")
        /usr/bin/time -f "%e %U %S %M" -o "$out/time" "$quorin" "${args[@]}" "$input" > "$out/result" ||
            { echo "quorin-dedupe failed with memory $memory" >&2; cat "$out/time" >&2; exit 1; }
        verdict=$(cmp -s "$out/result" "$expected" && echo "as expected" || echo "WRONG")
        awk -v name="memory $memory" -v v="$verdict" \
            '{printf "%-28s %8.1f %8.1f %10.0f  %s\n", name, $1, $2 + $3, $4 / 1024, v}' "$out/time"
        rm -f "$out/result"
    done
done
