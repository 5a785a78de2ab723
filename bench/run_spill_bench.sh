#!/usr/bin/env bash
# Past memory: quorin-dedupe on a large keyword file with a small buffer, against itself in memory
# and against sort -f -u with the same buffer, whole processes, alternating. Prints the median time
# and the peak memory of each, and checks that the outputs are the same.
#
#   bash bench/run_spill_bench.sh [BUILD_DIR]      (RUNS=3 LINES=20000000 BUFFER=256M DATA=bench/data)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
lines=${LINES:-20000000}
buffer=${BUFFER:-256M}
data=${DATA:-bench/data}
quorin=$build/src/cli/quorin-dedupe
[ -x "$quorin" ] && [ -x "$build/bench/make_inputs" ] || { echo "build first: cmake --build $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

if ! locale -a | grep -qix zh_CN.utf8; then
    echo "generating locale zh_CN.UTF-8" >&2
    sed -i 's/^# *zh_CN.UTF-8 UTF-8$/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8$' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
fi

mkdir -p "$data"
file=$data/keywords-$lines.utf8.txt
[ -f "$file" ] || "$build/bench/make_inputs" --only=keywords "$data" "$lines" >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# name|command; each writes its output to $out/name.
cases=(
    "memory|$quorin $file"
    "spilled|$quorin -S $buffer $file"
    "sort|sort -f -u -S $buffer $file"
    "order_memory|$quorin --keep-order $file"
    "order_spilled|$quorin --keep-order -S $buffer $file"
)
declare -A times peaks
for ((r = 0; r < runs; r++)); do
    for entry in "${cases[@]}"; do
        name=${entry%%|*}
        # Word splitting of the command is wanted: paths here hold no spaces.
        # shellcheck disable=SC2086
        env LC_ALL=zh_CN.UTF-8 /usr/bin/time -f "%e %M" -o "$out/time" ${entry#*|} > "$out/$name"
        read -r t m < "$out/time"
        times[$name]="${times[$name]:-} $t"
        [ "$m" -gt "${peaks[$name]:-0}" ] && peaks[$name]=$m
    done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

echo "$(basename "$file"): $(wc -c < "$file") bytes, $lines lines, buffer $buffer, medians of $runs"
printf '%-14s %9s %9s %9s\n' case seconds peak_MB kept
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    printf '%-14s %9.2f %9.0f %9s\n' "$name" "$(echo "${times[$name]}" | median)" "$((peaks[$name] / 1024))" \
        "$(wc -l < "$out/$name")"
done
cmp -s "$out/memory" "$out/spilled" && echo "spilled output: identical to in memory" || echo "spilled output: DIFFERS"
cmp -s "$out/order_memory" "$out/order_spilled" && echo "first-seen spilled: identical to in memory" ||
    echo "first-seen spilled: DIFFERS"
