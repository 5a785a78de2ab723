#!/usr/bin/env bash
# The Dask driver on this machine against one quorin-dedupe: a 20M-line keyword file, a scheduler
# and 1, 2 and 4 workers (one thread each) started for each run, whole processes, alternating. Prints
# the median wall time and CPU time (user + system of the driver, the scheduler, the workers and
# every quorin-dedupe they ran) of each, the driver's time for each of its three steps, and checks
# that every output is byte for byte quorin-dedupe's.
#
#   bash bench/run_dask_bench.sh [BUILD_DIR]
#     RUNS=2 LINES=20000000 WORKERS="1 2 4" PARTITIONS=8 PIECES= DATA=bench/data CPUS=
#
# PIECES empty cuts a piece a 64 MiB (11 at 20M lines); CPUS=0-1 runs everything under taskset. Each
# step of the cluster runs on the cores divided by the workers (--parallel), one quorin-dedupe on all.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-2}
lines=${LINES:-20000000}
workers_list=${WORKERS:-1 2 4}
partitions=${PARTITIONS:-8}
pieces=${PIECES:-}
data=${DATA:-bench/data}
cpus=${CPUS:-}
python=/usr/bin/python3
quorin=$(realpath "$build/src/cli/quorin-dedupe")
driver=contrib/dask/quorin_dask.py
[ -x "$quorin" ] && [ -x "$build/bench/make_inputs" ] || { echo "build first: cmake --build $build" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }
"$python" -c 'import distributed' || { echo "needs python3-distributed" >&2; exit 1; }

mkdir -p "$data"
file=$(realpath -m "$data/keywords-$lines.utf8.txt")
[ -f "$file" ] || "$build/bench/make_inputs" --only=keywords "$data" "$lines" >/dev/null
out=$(mktemp -d)
pinned=()
[ -z "$cpus" ] || pinned=(taskset -c "$cpus")
export LC_ALL=C.UTF-8 # the root collation, UTF-8; the driver hands it to every step
cluster=()
stop_cluster() {
    for pid in "${cluster[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
    for pid in "${cluster[@]}"; do wait "$pid" 2>/dev/null || true; done
    cluster=()
}
trap 'stop_cluster; rm -rf "$out"' EXIT

# Clock ticks of user and system time of the processes named, their waited-for children included.
ticks() {
    "$python" - "$@" <<'EOF'
import sys
total = 0
for pid in sys.argv[1:]:
    with open("/proc/%s/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    total += sum(int(x) for x in fields[11:15])
print(total)
EOF
}

start_cluster() {
    local count=$1 i
    rm -f "$out/scheduler.json"
    setsid "${pinned[@]}" "$python" -m distributed.cli.dask_scheduler --host 127.0.0.1 --port 0 \
        --dashboard-address 127.0.0.1:0 --scheduler-file "$out/scheduler.json" >"$out/scheduler.log" 2>&1 &
    cluster+=($!)
    for ((i = 0; i < count; i++)); do
        PATH=$(dirname "$quorin"):$PATH setsid "${pinned[@]}" "$python" -m distributed.cli.dask_worker \
            --scheduler-file "$out/scheduler.json" --host 127.0.0.1 --nthreads 1 --no-nanny \
            --dashboard-address 127.0.0.1:0 --local-directory "$out/worker$i" >"$out/worker$i.log" 2>&1 &
        cluster+=($!)
    done
    "$python" - "$out/scheduler.json" "$count" <<'EOF'
import json, os, sys, time
from distributed import Client
while not os.path.exists(sys.argv[1]):
    time.sleep(0.05)
time.sleep(0.2)
with Client(json.load(open(sys.argv[1]))["address"], timeout="60s") as client:
    client.wait_for_workers(int(sys.argv[2]), timeout=120)
EOF
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

declare -A walls cpus_used steps
for ((r = 0; r < runs; r++)); do
    /usr/bin/time -f '%e %U %S' -o "$out/time" "${pinned[@]}" "$quorin" --quiet -o "$out/expected" "$file"
    read -r wall user system <"$out/time"
    walls[one]+="$wall "
    cpus_used[one]+="$(echo "$user + $system" | bc) "
    for count in $workers_list; do
        start_cluster "$count"
        before=$(ticks "${cluster[@]}")
        piece_option=()
        [ -z "$pieces" ] || piece_option=(--pieces "$pieces")
        address=$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["address"])' "$out/scheduler.json")
        cores=$("${pinned[@]}" nproc)
        threads=$((cores / count > 0 ? cores / count : 1))
        /usr/bin/time -f '%e %U %S' -o "$out/time" "${pinned[@]}" "$python" "$driver" --scheduler "$address" \
            --partitions "$partitions" "${piece_option[@]}" --parallel "$threads" --timings -o "$out/output" \
            "$file" 2>"$out/driver.err"
        after=$(ticks "${cluster[@]}")
        stop_cluster
        read -r wall user system <"$out/time"
        cmp -s "$out/output" "$out/expected" || { echo "workers=$count: output differs" >&2; exit 1; }
        walls[$count]+="$wall "
        cpus_used[$count]+="$(echo "$user + $system + ($after - $before) / $(getconf CLK_TCK)" | bc -l) "
        steps[$count]=$(grep -o 'partitioned in [0-9.]* s\|merged in [0-9.]* s' "$out/driver.err" | grep -o '[0-9.]*' | tr '\n' ' ')
    done
done

echo "$(wc -l <"$file") lines, $(stat -c %s "$file") bytes, $partitions parts, runs=$runs, load $(cut -d' ' -f1-3 /proc/loadavg)${cpus:+, taskset -c $cpus}"
printf '%-16s %8s %8s %28s\n' case wall_s cpu_s "steps_s (last run)"
printf '%-16s %8.2f %8.2f\n' quorin-dedupe "$(echo "${walls[one]}" | median)" "$(echo "${cpus_used[one]}" | median)"
for count in $workers_list; do
    printf '%-16s %8.2f %8.2f %28s\n' "dask, $count worker$([ "$count" = 1 ] || echo s)" \
        "$(echo "${walls[$count]}" | median)" "$(echo "${cpus_used[$count]}" | median)" "${steps[$count]}"
done
echo "every output byte for byte quorin-dedupe's"
