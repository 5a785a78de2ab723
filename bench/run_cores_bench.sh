#!/usr/bin/env bash
# How quorin-dedupe's figures grow with the cores it is given: the same generated files (keywords,
# URLs and log lines in UTF-8, keywords in GBK) on 1, 2, 4 and all cores (taskset), whole processes,
# alternating, beside LC_ALL=C sort -f -u on all cores. Prints the machine's core count, the median
# wall and CPU time (user + system) and peak memory of each, then the ratios beside their targets, and
# checks that every core count gives the bytes of one core.
#
#   bash bench/run_cores_bench.sh [BUILD_DIR]
#     RUNS=3 LINES=5000000 DATA=bench/data SEED=47 OPTIONS=
#
# OPTIONS are passed to quorin-dedupe (--keep-order, -c ...); SEED makes files of a seed nothing was
# tuned to, in DATA/seed-SEED. The peak of LC_ALL=C sort --parallel=1 is measured beside it. PEERS=1
# also runs, once an input, the sort of the files' own locale (zh_CN.UTF-8, zh_CN.GBK for GBK; a
# minute or more each) and compares its CPU with quorin-dedupe's on all cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
lines=${LINES:-5000000}
seed=${SEED:-47}
data=${DATA:-bench/data}/seed-$seed
read -r -a options <<<"${OPTIONS:-}"
peers=${PEERS:-0}
quorin=$build/src/cli/quorin-dedupe
[ -x "$quorin" ] && [ -x "$build/bench/make_inputs" ] || { echo "build first: cmake --build $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }
command -v taskset >/dev/null || { echo "needs taskset (util-linux)" >&2; exit 1; }

cores=$(nproc)
counts=(1 2 4 "$cores")
[ "$cores" -gt 4 ] || counts=(1 2 "$cores")
mkdir -p "$data"
[ -f "$data/logs-$lines.gbk.txt" ] || "$build/bench/make_inputs" --seed="$seed" "$data" "$lines" >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

measure() {
    local name=$1; shift
    /usr/bin/time -f "%e %U %S %M" -o "$out/time" "$@" > "$out/$name"
    awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$out/time" >> "$out/$name.times"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
column_median() { awk -v c="$2" '{print $c}' "$out/$1.times" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf (b > 0 ? "%.2fx" : "-"), a / b}'; }

echo "cores: $cores; $lines lines of seed $seed; medians of $runs alternating runs; quorin-dedupe ${options[*]}"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
inputs=("keywords utf8" "urls utf8" "logs utf8" "keywords gbk")
summary=()
for input in "${inputs[@]}"; do
    set -- $input
    file=$data/$1-$lines.$2.txt
    encoding=UTF-8
    [ "$2" = gbk ] && encoding=GBK
    rm -f "$out"/*.times
    # Read once first, so that no run, the first on one core least of all, waits for the disk.
    cat "$file" > /dev/null
    for _ in $(seq "$runs"); do
        for n in "${counts[@]}"; do
            LC_ALL=zh_CN.UTF-8 measure "q$n" taskset -c "0-$((n - 1))" "$quorin" --encoding="$encoding" \
                --locale=zh_CN "${options[@]}" "$file"
        done
        LC_ALL=C measure csort sort -f -u "$file"
        LC_ALL=C measure csort1 sort --parallel=1 -f -u "$file"
    done
    peer_locale=zh_CN.UTF-8
    [ "$2" = gbk ] && peer_locale=zh_CN.GBK
    if [ "$peers" = 1 ]; then
        if locale -a | grep -qix "$(echo "$peer_locale" | sed 's/UTF-8/utf8/;s/GBK/gbk/')"; then
            LC_ALL=$peer_locale measure peer sort -f -u "$file"
        else
            echo "no locale $peer_locale: localedef -i zh_CN -f ${peer_locale#zh_CN.} $peer_locale" >&2
        fi
    fi
    for n in "${counts[@]}"; do
        cmp -s "$out/q1" "$out/q$n" || { echo "$file: $n cores give other bytes than one" >&2; exit 1; }
    done
    printf '\n%-14s %6s %8s %8s %6s\n' "$1 $2" cores wall_s cpu_s MB
    for n in "${counts[@]}"; do
        printf '%-14s %6s %8s %8s %6d\n' "" "$n" "$(column_median "q$n" 1)" "$(column_median "q$n" 2)" \
            "$(($(column_median "q$n" 3 | cut -d. -f1) / 1024))"
    done
    printf '%-14s %6s %8s %8s %6d\n' "C sort -f -u" "$cores" "$(column_median csort 1)" \
        "$(column_median csort 2)" "$(($(column_median csort 3 | cut -d. -f1) / 1024))"
    printf '%-14s %6s %8s %8s %6d\n' "C sort 1 thr" "$cores" "$(column_median csort1 1)" \
        "$(column_median csort1 2)" "$(($(column_median csort1 3 | cut -d. -f1) / 1024))"
    peer_cpu=-
    if [ -f "$out/peer.times" ]; then
        printf '%-14s %6s %8s %8s %6d\n' "$peer_locale" "$cores" "$(column_median peer 1)" \
            "$(column_median peer 2)" "$(($(column_median peer 3 | cut -d. -f1) / 1024))"
        peer_cpu=$(ratio "$(column_median peer 2)" "$(column_median "q$cores" 2)")
    fi
    one_wall=$(column_median q1 1)
    one_cpu=$(column_median q1 2)
    all_wall=$(column_median "q$cores" 1)
    all_cpu=$(column_median "q$cores" 2)
    peer_target=">= 10x"
    [ "$1" = keywords ] && [ "$2" = utf8 ] && peer_target=">= 40x"
    summary+=("$(printf '%-14s %14s %14s %14s %14s %16s' "$1 $2" "$(ratio "$one_wall" "$all_wall")" \
        "$(ratio "$all_cpu" "$one_cpu")" "$(ratio "$(column_median csort 1)" "$all_wall")" \
        "$(ratio "$(column_median "q$cores" 3)" "$(column_median csort1 3)")" "$peer_cpu ($peer_target)")")
done
printf '\n%-14s %14s %14s %14s %14s %16s\n' input "1 core/all" "CPU all/1" "C sort/quorin" \
    "peak/C sort 1" "peer CPU/quorin"
printf '%-14s %14s %14s %14s %14s %16s\n' target ">= 5x" "<= 1.25x" ">= 8x" "<= 1x" "see rows"
printf '%s\n' "${summary[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
