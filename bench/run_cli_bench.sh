#!/usr/bin/env bash
# Runs quorin-dedupe (sorted and --keep-order) beside sort -f -u in the Chinese locale, LC_ALL=C
# sort -f -u and the floor (floor_dedupe: no collation at all) on the same generated files, whole
# processes, alternating. Prints the median wall and CPU time (user + system) and the peak memory of
# each, then each ratio beside its target. With REFERENCE set to another build's quorin-dedupe, checks
# that both outputs are byte for byte the reference's.
#
#   bash bench/run_cli_bench.sh [BUILD_DIR]
#     RUNS=5 SIZES="100000 1000000 5000000" DATA=bench/data SEED= REFERENCE= LOCALE_RUNS=RUNS
#
# SEED makes other files of the same shape (in DATA/seed-SEED), to check figures on inputs nothing was
# tuned to. LOCALE_RUNS bounds the Chinese-locale sort, which takes a minute at 5M lines.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
locale_runs=${LOCALE_RUNS:-$runs}
sizes=${SIZES:-"100000 1000000 5000000"}
data=${DATA:-bench/data}
seed=${SEED:-}
reference=${REFERENCE:-}
quorin=$build/src/cli/quorin-dedupe
floor=$build/bench/floor_dedupe
[ -x "$quorin" ] && [ -x "$build/bench/make_inputs" ] && [ -x "$floor" ] ||
    { echo "build first: cmake --build $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }
[ -z "$reference" ] || [ -x "$reference" ] || { echo "REFERENCE is not a program: $reference" >&2; exit 1; }

# glibc's Chinese locales exist only where generated.
for want in zh_CN.UTF-8:UTF-8 zh_CN.GBK:GBK; do
    name=${want%%:*}
    if ! locale -a | grep -qix "$(echo "$name" | sed 's/UTF-8/utf8/; s/GBK/gbk/')"; then
        echo "generating locale $name" >&2
        sed -i "s/^# *$name ${want##*:}\$/$name ${want##*:}/" /etc/locale.gen
        grep -q "^$name ${want##*:}\$" /etc/locale.gen || echo "$name ${want##*:}" >> /etc/locale.gen
        locale-gen >/dev/null
    fi
done

seed_option=()
if [ -n "$seed" ]; then
    data=$data/seed-$seed
    seed_option=(--seed="$seed")
fi
mkdir -p "$data"
for n in $sizes; do
    [ -f "$data/logs-$n.gbk.txt" ] || "$build/bench/make_inputs" "${seed_option[@]}" "$data" "$n" >/dev/null
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One measurement of the command: its output goes to $out/NAME, "wall cpu kilobytes" to the lines of
# $out/NAME.times.
measure() {
    local name=$1; shift
    /usr/bin/time -f "%e %U %S %M" -o "$out/time" "$@" > "$out/$name"
    awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$out/time" >> "$out/$name.times"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
column_median() { awk -v c="$2" '{print $c}' "$out/$1.times" | median; }
column_max() { awk -v c="$2" '$c > m {m = $c} END {print m}' "$out/$1.times"; }
ratio() { echo "$1 $2" | awk '{printf "%.2f", ($2 > 0 ? $1 / $2 : 0)}'; }
# Prints one ratio beside its target: "at_least" or "at_most".
verdict() {
    local label=$1 value=$2 bound=$3 limit=$4 met
    if [ "$bound" = at_least ]; then
        met=$(awk -v v="$value" -v l="$limit" 'BEGIN {print (v >= l) ? "met" : "MISSED"}')
        printf '  %-34s %7sx   target >= %sx   %s\n' "$label" "$value" "$limit" "$met"
    else
        met=$(awk -v v="$value" -v l="$limit" 'BEGIN {print (v <= l) ? "met" : "MISSED"}')
        printf '  %-34s %7sx   target <= %sx   %s\n' "$label" "$value" "$limit" "$met"
    fi
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs runs ($locale_runs of the Chinese-locale sort)"
for n in $sizes; do
    for input in keywords.utf8 urls.utf8 logs.utf8 keywords.gbk; do
        file="$data/${input%%.*}-$n.${input#*.}.txt"
        locale=zh_CN.UTF-8
        [ "${input#*.}" = gbk ] && locale=zh_CN.GBK
        rm -f "$out"/*.times
        for ((r = 0; r < runs; r++)); do
            # Alternating, so that no program always runs on a warmer or quieter machine.
            measure quorin env LC_ALL=$locale "$quorin" "$file"
            measure order env LC_ALL=$locale "$quorin" --keep-order "$file"
            measure sortC env LC_ALL=C sort -f -u "$file"
            measure floor "$floor" "$file"
            ((r < locale_runs)) && measure sortLocale env LC_ALL=$locale sort -f -u "$file"
        done
        same=""
        if [ -n "$reference" ]; then
            env LC_ALL=$locale "$reference" "$file" > "$out/reference"
            env LC_ALL=$locale "$reference" --keep-order "$file" > "$out/reference-order"
            if cmp -s "$out/quorin" "$out/reference" && cmp -s "$out/order" "$out/reference-order"; then
                same=", both outputs identical to the reference"
            else
                same=", output DIFFERS from the reference"
            fi
        fi
        echo
        echo "$(basename "$file"): $n lines, $(wc -l < "$out/quorin") kept (sort: $(wc -l < "$out/sortLocale"))$same"
        printf '  %-22s %9s %9s %9s\n' median wall_s cpu_s peak_MB
        for name in quorin order sortC sortLocale floor; do
            label=$name
            case $name in
            quorin) label=quorin-dedupe ;;
            order) label="quorin --keep-order" ;;
            sortC) label="LC_ALL=C sort -f -u" ;;
            sortLocale) label="$locale sort -f -u" ;;
            floor) label=floor_dedupe ;;
            esac
            printf '  %-22s %9.2f %9.2f %9.0f\n' "$label" "$(column_median $name 1)" "$(column_median $name 2)" \
                "$(($(column_max $name 3) / 1024))"
        done
        q_wall=$(column_median quorin 1) q_cpu=$(column_median quorin 2)
        case ${input%%.*}.${input#*.} in
        keywords.utf8) locale_target=25 ;;
        keywords.gbk) locale_target=6 ;;
        *) locale_target=8 ;;
        esac
        verdict "wall: C sort / quorin" "$(ratio "$(column_median sortC 1)" "$q_wall")" at_least 2
        verdict "CPU: quorin / C sort" "$(ratio "$q_cpu" "$(column_median sortC 2)")" at_most 1
        verdict "peak memory: quorin / C sort" "$(ratio "$(column_max quorin 3)" "$(column_max sortC 3)")" at_most 1
        verdict "wall: $locale sort / quorin" "$(ratio "$(column_median sortLocale 1)" "$q_wall")" at_least \
            "$locale_target"
        verdict "CPU: quorin / floor" "$(ratio "$q_cpu" "$(column_median floor 2)")" at_most 3
        verdict "CPU: --keep-order / floor" "$(ratio "$(column_median order 2)" "$(column_median floor 2)")" \
            at_most 1.5
    done
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
