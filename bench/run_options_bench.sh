#!/usr/bin/env bash
# Times quorin-dedupe's counting options against its plain run, and --merge of two de-duplicated lists
# against de-duplicating them again and against sort -m, whole processes, alternating, and prints the
# median time of each and the ratios of the same run; the merge's wall and CPU time (user + system)
# beside those of de-duplicating again, each ratio beside its target.
#
#   bash bench/run_options_bench.sh [BUILD_DIR]      (RUNS=5 SIZES="1000000 5000000" DATA=bench/data
#                                                     ONLY=count or ONLY=merge for one half)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
sizes=${SIZES:-"1000000 5000000"}
data=${DATA:-bench/data}
quorin=$build/src/cli/quorin-dedupe
[ -x "$quorin" ] && [ -x "$build/bench/make_inputs" ] || { echo "build first: cmake --build $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }
locale -a | grep -qix zh_cn.utf8 || { echo "needs the zh_CN.UTF-8 locale: bash bench/run_cli_bench.sh makes it" >&2; exit 1; }

mkdir -p "$data"
for n in $sizes; do
    [ -f "$data/logs-$n.gbk.txt" ] || "$build/bench/make_inputs" "$data" "$n" >/dev/null
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

seconds() {
    /usr/bin/time -f "%e" -o "$scratch/time" "$@" > "$scratch/out"
    cat "$scratch/time"
}
# Wall and CPU seconds of one run.
timed() {
    /usr/bin/time -f "%e %U %S" -o "$scratch/time" "$@" > "$scratch/out"
    read -r t u s < "$scratch/time"
    echo "$t $(echo "$u + $s" | bc -l)"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { echo "$1 / $2" | bc -l; }

only=${ONLY:-}
if [ "$only" != merge ]; then
echo "Counting: each option's median time over the plain run's (target: at most 1.1x)"
printf '%-26s %8s %8s %8s %8s %8s %7s %7s %7s\n' input lines plain_s c_s d_s u_s c/plain d/plain u/plain
for n in $sizes; do
    for input in keywords.utf8 urls.utf8 logs.utf8 keywords.gbk; do
        file="$data/${input%%.*}-$n.${input#*.}.txt"
        locale=zh_CN.UTF-8
        [ "${input#*.}" = gbk ] && locale=zh_CN.GBK
        p=(); c=(); d=(); u=()
        for ((r = 0; r < runs; r++)); do
            p+=("$(seconds env LC_ALL=$locale "$quorin" "$file")")
            c+=("$(seconds env LC_ALL=$locale "$quorin" -c "$file")")
            d+=("$(seconds env LC_ALL=$locale "$quorin" -d "$file")")
            u+=("$(seconds env LC_ALL=$locale "$quorin" -u "$file")")
        done
        pm=$(printf '%s\n' "${p[@]}" | median); cm=$(printf '%s\n' "${c[@]}" | median)
        dm=$(printf '%s\n' "${d[@]}" | median); um=$(printf '%s\n' "${u[@]}" | median)
        printf '%-26s %8s %8.2f %8.2f %8.2f %8.2f %6.2fx %6.2fx %6.2fx\n' "$(basename "$file")" "$n" \
            "$pm" "$cm" "$dm" "$um" "$(ratio "$cm" "$pm")" "$(ratio "$dm" "$pm")" "$(ratio "$um" "$pm")"
    done
done

echo
fi
[ "$only" = count ] && exit 0
echo "Merging two de-duplicated lists, each of one input of that many lines, on $(nproc) cores (targets:"
echo "again/merge at least 3x in wall and CPU time; sort -m -f -u in zh_CN.UTF-8 slower than the merge)"
printf '%-16s %8s %8s %8s %8s %8s %8s %8s %14s %14s
' input lines merge_s merge_cpu again_s again_cpu \
    sortm_s sortm/m 'again/m wall' 'again/m cpu'
for n in $sizes; do
    for kind in keywords urls logs; do
        first="$data/$kind-$n.utf8.txt"
        # The second list: the same kind of lines from the other inputs' file of that size, shifted, so
        # the two share some lines and not all.
        second="$scratch/$kind-second.txt"
        tail -n +$((n / 2)) "$first" > "$second"
        head -n $((n / 2)) "$data/keywords-$n.utf8.txt" >> "$second"
        LC_ALL=zh_CN.UTF-8 "$quorin" "$first" > "$scratch/a"
        LC_ALL=zh_CN.UTF-8 "$quorin" "$second" > "$scratch/b"
        m=(); mc=(); a=(); ac=(); s=()
        for ((r = 0; r < runs; r++)); do
            read -r t c <<< "$(timed env LC_ALL=zh_CN.UTF-8 "$quorin" --merge "$scratch/a" "$scratch/b")"
            m+=("$t"); mc+=("$c")
            cp "$scratch/out" "$scratch/merged"
            read -r t c <<< "$(timed env LC_ALL=zh_CN.UTF-8 "$quorin" "$scratch/a" "$scratch/b")"
            a+=("$t"); ac+=("$c")
            cmp -s "$scratch/out" "$scratch/merged" || { echo "merge differs from de-duplicating again" >&2; exit 1; }
            s+=("$(seconds env LC_ALL=zh_CN.UTF-8 sort -m -f -u "$scratch/a" "$scratch/b")")
        done
        mm=$(printf '%s\n' "${m[@]}" | median); am=$(printf '%s\n' "${a[@]}" | median)
        mcm=$(printf '%s\n' "${mc[@]}" | median); acm=$(printf '%s\n' "${ac[@]}" | median)
        sm=$(printf '%s\n' "${s[@]}" | median)
        wall=$(ratio "$am" "$mm"); cpu=$(ratio "$acm" "$mcm")
        verdict() { awk -v r="$1" 'BEGIN {print (r >= 3) ? "met" : "MISSED"}'; }
        printf '%-16s %8s %8.2f %8.2f %8.2f %8.2f %8.2f %7.1fx %6.1fx %-6s %6.1fx %-6s\n' "$kind-$n" "$n" \
            "$mm" "$mcm" "$am" "$acm" "$sm" "$(ratio "$sm" "$mm")" "$wall" "$(verdict "$wall")" "$cpu" \
            "$(verdict "$cpu")"
    done
done
