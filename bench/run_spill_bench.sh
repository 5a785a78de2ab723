#!/usr/bin/env bash
# Past memory: quorin-dedupe on a large keyword file with a small buffer, against itself in memory
# and against sort -f -u with the same buffer, whole processes, alternating; the same file in
# UTF-16LE both ways too, whose lines are found in code units. Prints the median time and CPU time
# (user + system) and the peak memory of each, the ratios of spilled to in-memory work beside their
# targets (wall at most 1.0x, CPU at most 1.3x), and checks that the outputs are the same.
#
#   bash bench/run_spill_bench.sh [BUILD_DIR]
#     RUNS=3 LINES=20000000 BUFFER=256M DATA=bench/data SEED= WITH_SORT=1 WITH_UTF16=1 CPUS= BASE=
#
# CPUS=0-1 runs every process under taskset on those cores; BASE=DIR times that build's quorin-dedupe
# past memory beside this one's (in the same alternation), the ratio beside its target: no slower, or
# within 1.05x where CPUS is given.
# SEED makes another file of the same shape (in DATA/seed-SEED); WITH_SORT=0 leaves out sort, which
# takes ten minutes a run at 20M lines; WITH_UTF16=0 leaves out the UTF-16LE file.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
lines=${LINES:-20000000}
buffer=${BUFFER:-256M}
data=${DATA:-bench/data}
seed=${SEED:-}
with_sort=${WITH_SORT:-1}
with_utf16=${WITH_UTF16:-1}
quorin=$build/src/cli/quorin-dedupe
[ -x "$quorin" ] && [ -x "$build/bench/make_inputs" ] || { echo "build first: cmake --build $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

if ! locale -a | grep -qix zh_CN.utf8; then
    echo "generating locale zh_CN.UTF-8" >&2
    sed -i 's/^# *zh_CN.UTF-8 UTF-8$/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8$' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
fi

seed_option=()
if [ -n "$seed" ]; then
    data=$data/seed-$seed
    seed_option=(--seed="$seed")
fi
mkdir -p "$data"
file=$data/keywords-$lines.utf8.txt
[ -f "$file" ] || "$build/bench/make_inputs" --only=keywords "${seed_option[@]}" "$data" "$lines" >/dev/null
pin=()
[ -z "${CPUS:-}" ] || pin=(taskset -c "$CPUS")
base=${BASE:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# name|command; each writes its output to $out/name.
cases=(
    "memory|$quorin $file"
    "spilled|$quorin -S $buffer $file"
    "order_memory|$quorin --keep-order $file"
    "order_spilled|$quorin --keep-order -S $buffer $file"
)
[ "$with_sort" = 0 ] || cases+=("sort|sort -f -u -S $buffer $file")
if [ -n "$base" ]; then
    cases+=("base_spilled|$base/src/cli/quorin-dedupe -S $buffer $file"
        "base_order_spilled|$base/src/cli/quorin-dedupe --keep-order -S $buffer $file")
fi
if [ "$with_utf16" != 0 ]; then
    wide=$data/keywords-$lines.utf16le.txt
    [ -f "$wide" ] || iconv -f UTF-8 -t UTF-16LE "$file" > "$wide"
    cases+=("utf16_memory|$quorin --encoding=UTF-16LE $wide" "utf16_spilled|$quorin --encoding=UTF-16LE -S $buffer $wide")
fi
declare -A times cpus peaks
for ((r = 0; r < runs; r++)); do
    for entry in "${cases[@]}"; do
        name=${entry%%|*}
        # Word splitting of the command is wanted: paths here hold no spaces.
        # shellcheck disable=SC2086
        env LC_ALL=zh_CN.UTF-8 /usr/bin/time -f "%e %U %S %M" -o "$out/time" "${pin[@]}" ${entry#*|} > "$out/$name"
        read -r t u s m < "$out/time"
        times[$name]="${times[$name]:-} $t"
        cpus[$name]="${cpus[$name]:-} $(echo "$u + $s" | bc -l)"
        [ "$m" -gt "${peaks[$name]:-0}" ] && peaks[$name]=$m
    done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

echo "$(basename "$file"): $(wc -c < "$file") bytes, $lines lines, buffer $buffer, medians of $runs;" \
    "$(nproc) cores${CPUS:+, on cores $CPUS}; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-14s %9s %9s %9s %9s\n' case wall_s cpu_s peak_MB kept
for entry in "${cases[@]}"; do
    name=${entry%%|*}
    # A UTF-16 unit may hold the byte 0x0A without being a line feed.
    case $name in
    utf16_*) kept=$(iconv -f UTF-16LE -t UTF-8 < "$out/$name" | wc -l) ;;
    *) kept=$(wc -l < "$out/$name") ;;
    esac
    printf '%-14s %9.2f %9.2f %9.0f %9s\n' "$name" "$(echo "${times[$name]}" | median)" \
        "$(echo "${cpus[$name]}" | median)" "$((peaks[$name] / 1024))" "$kept"
done
# Past memory against in memory, each figure beside its target.
pairs=("spilled memory" "order_spilled order_memory")
[ "$with_utf16" = 0 ] || pairs+=("utf16_spilled utf16_memory")
for pair in "${pairs[@]}"; do
    read -r a b <<< "$pair"
    for kind in wall cpu; do
        if [ $kind = wall ]; then values=times; else values=cpus; fi
        declare -n of=$values
        r=$(echo "$(echo "${of[$a]}" | median) / $(echo "${of[$b]}" | median)" | bc -l)
        if [ $kind = wall ]; then target=1.0; else target=1.3; fi
        printf '%-34s %6.2fx   target <= %sx   %s\n' "$kind: $a / $b" "$r" "$target" \
            "$(awk -v r="$r" -v t="$target" 'BEGIN {print (r <= t) ? "met" : "MISSED"}')"
        unset -n of
    done
done
if [ -n "$base" ]; then
    if [ -n "${CPUS:-}" ]; then target=1.05; else target=1.0; fi
    for pair in "spilled base_spilled" "order_spilled base_order_spilled"; do
        read -r a b <<< "$pair"
        for kind in wall cpu; do
            if [ $kind = wall ]; then values=times; else values=cpus; fi
            declare -n of=$values
            r=$(echo "$(echo "${of[$a]}" | median) / $(echo "${of[$b]}" | median)" | bc -l)
            printf '%-34s %6.2fx   target <= %sx   %s\n' "$kind: $a / $b" "$r" "$target" \
                "$(awk -v r="$r" -v t="$target" 'BEGIN {print (r <= t) ? "met" : "MISSED"}')"
            unset -n of
        done
    done
    cmp -s "$out/spilled" "$out/base_spilled" && echo "spilled output: identical to the base build's" ||
        echo "spilled output: DIFFERS from the base build's"
fi
cmp -s "$out/memory" "$out/spilled" && echo "spilled output: identical to in memory" || echo "spilled output: DIFFERS"
cmp -s "$out/order_memory" "$out/order_spilled" && echo "first-seen spilled: identical to in memory" ||
    echo "first-seen spilled: DIFFERS"
if [ "$with_utf16" != 0 ]; then
    cmp -s "$out/utf16_memory" "$out/utf16_spilled" && echo "UTF-16LE spilled: identical to in memory" ||
        echo "UTF-16LE spilled: DIFFERS"
fi
