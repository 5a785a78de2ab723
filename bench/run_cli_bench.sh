#!/usr/bin/env bash
# Runs quorin-dedupe against sort -f -u on the same generated files, whole processes, alternating,
# and prints the median time of each, the ratio sort/quorin and the peak memory.
#
#   bash bench/run_cli_bench.sh [BUILD_DIR]      (RUNS=5 SIZES="100000 1000000 5000000" DATA=bench/data)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
sizes=${SIZES:-"100000 1000000 5000000"}
data=${DATA:-bench/data}
quorin=$build/src/cli/quorin-dedupe
[ -x "$quorin" ] && [ -x "$build/bench/make_inputs" ] || { echo "build first: cmake --build $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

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

mkdir -p "$data"
for n in $sizes; do
    [ -f "$data/logs-$n.gbk.txt" ] || "$build/bench/make_inputs" "$data" "$n" >/dev/null
done

# One measurement: prints "seconds kilobytes" of the command, its output sent to a file.
measure() {
    local out=$1; shift
    /usr/bin/time -f "%e %M" -o /tmp/quorin-bench-time "$@" > "$out"
    cat /tmp/quorin-bench-time
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

printf '%-26s %8s %9s %9s %7s %9s %9s %9s %s\n' input lines quorin_s sort_s ratio sortC_s quorin_MB sort_MB "kept (quorin/sort)"
for n in $sizes; do
    for input in keywords.utf8 urls.utf8 logs.utf8 keywords.gbk; do
        file="$data/${input%%.*}-$n.${input#*.}.txt"
        locale=zh_CN.UTF-8
        [ "${input#*.}" = gbk ] && locale=zh_CN.GBK
        q_t=(); s_t=(); c_t=(); q_m=0; s_m=0
        for ((r = 0; r < runs; r++)); do
            # Alternating, so that neither tool always runs on a warmer machine.
            read -r t m < <(measure /tmp/quorin-bench-q env LC_ALL=$locale "$quorin" "$file")
            q_t+=("$t"); [ "$m" -gt "$q_m" ] && q_m=$m
            read -r t m < <(measure /tmp/quorin-bench-s env LC_ALL=$locale sort -f -u "$file")
            s_t+=("$t"); [ "$m" -gt "$s_m" ] && s_m=$m
            read -r t m < <(measure /tmp/quorin-bench-c env LC_ALL=C sort -f -u "$file")
            c_t+=("$t")
        done
        qm=$(printf '%s\n' "${q_t[@]}" | median); sm=$(printf '%s\n' "${s_t[@]}" | median); cm=$(printf '%s\n' "${c_t[@]}" | median)
        printf '%-26s %8s %9.2f %9.2f %6.1fx %9.2f %9.0f %9.0f %s/%s\n' "$(basename "$file")" "$n" "$qm" "$sm" \
            "$(echo "$sm / $qm" | bc -l)" "$cm" "$((q_m / 1024))" "$((s_m / 1024))" \
            "$(wc -l < /tmp/quorin-bench-q)" "$(wc -l < /tmp/quorin-bench-s)"
    done
done
rm -f /tmp/quorin-bench-q /tmp/quorin-bench-s /tmp/quorin-bench-c /tmp/quorin-bench-time
