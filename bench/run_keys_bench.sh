#!/usr/bin/env bash
# Times quorin-dedupe's ways of comparing lines on CSV records against its plain run: a field (-t,
# -k2,2), a pattern (anchored, and one tried at every place of a line), numbers by value, accents
# ignored, the dropped lines kept, and --check of the plain run's output against the plain run itself; whole processes, alternating, median wall and CPU (user + system) times and
# the ratios of the same runs beside their targets.
#
#   bash bench/run_keys_bench.sh [BUILD_DIR]      (RUNS=3 LINES=5000000 DATA=bench/data)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
lines=${LINES:-5000000}
data=${DATA:-bench/data}
quorin=$build/src/cli/quorin-dedupe
[ -x "$quorin" ] && [ -x "$build/bench/make_inputs" ] || { echo "build first: cmake --build $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

mkdir -p "$data"
input="$data/csv-$lines.utf8.txt"
[ -f "$input" ] || "$build/bench/make_inputs" --only=csv "$data" "$lines" >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
common=(--encoding=UTF-8 --locale=en --lf)
"$quorin" "${common[@]}" -o "$scratch/plain.txt" "$input"

# Prints "wall cpu" of one run.
timed() {
    /usr/bin/time -f "%e %U %S" -o "$scratch/time" "$@" > /dev/null || [ $? -eq 1 ]
    awk '{printf "%s %.2f\n", $1, $2 + $3}' "$scratch/time"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

cases=(plain field pattern unanchored natural accents dropped check)
declare -A args=(
    [plain]=""
    [field]="-t, -k2,2"
    [pattern]="--key-pattern=^[^,]*,([^,]+)"
    [unanchored]="--key-pattern=[^,@]+@[^,]+"
    [natural]="--natural"
    [accents]="--ignore-accents"
    [check]="--check"
    [dropped]="--dropped=$scratch/dropped.txt"
)
declare -A target=([field]="<= 1.3x" [pattern]="<= 2x" [natural]="<= 1.2x" [accents]="<= 1.2x"
                   [dropped]="<= 1.1x" [check]=">= 3x faster")
declare -A walls cpus
for ((r = 0; r < runs; r++)); do
    for c in "${cases[@]}"; do
        file=$input
        [ "$c" = check ] && file=$scratch/plain.txt
        # shellcheck disable=SC2086
        read -r wall cpu < <(timed "$quorin" "${common[@]}" ${args[$c]} "$file")
        walls[$c]+="$wall "
        cpus[$c]+="$cpu "
    done
done
echo "$(wc -l < "$input") lines of CSV, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs"
printf '%-9s %8s %8s %10s %10s   %s\n' case wall_s cpu_s wall/plain cpu/plain target
pw=$(printf '%s\n' ${walls[plain]} | median)
pc=$(printf '%s\n' ${cpus[plain]} | median)
for c in "${cases[@]}"; do
    w=$(printf '%s\n' ${walls[$c]} | median)
    u=$(printf '%s\n' ${cpus[$c]} | median)
    printf '%-9s %8.2f %8.2f %9.2fx %9.2fx   %s\n' "$c" "$w" "$u" "$(echo "$w / $pw" | bc -l)" \
        "$(echo "$u / $pc" | bc -l)" "${target[$c]:-}"
done
