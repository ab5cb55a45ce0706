#!/usr/bin/env bash
# Measures the idle agent over a minute, run as a new user would (private
# home, offscreen platform, no capture running), beside a Qt application that
# only runs a 0.5 s and a 3 s timer (bench/idle/IdleTimersApp.cpp):
# CPU time (perf's task-clock when perf is there, else the kernel's ticks),
# wake-ups (context switches of all threads, and of the agent's threads by
# name) and syncs to disk (fsync and the like; both counted by perf when it
# is there), bytes written (to storage, and handed to write calls), resident
# memory. The first 15 s (start-up and its first send) are not measured.
#
# The analytics service, as the agent meets it:
#   (default)      a local stand-in of the service that takes each batch
#                  (bench/idle/IdleCollector.cpp), as with a network;
#   --offline      an address that refuses, so the batch is tried again every 10 s;
#   --no-network   an address whose name does not resolve, as on a machine
#                  without network.
# Beside what:
#   (default)          nothing but the machine's own processes;
#   --beside-processes other work starting about 7 short processes a second;
#   --beside-browser   a browser-like tree: 30 processes named chrome, one more
#                      a second that execs its binary and lives 5 s
#                      (bench/idle/BrowserTree.cpp).
# --runs N measures N times, each with a fresh agent and baseline, and ends
# with the median of the agent's CPU over the baseline's.
#
# Detection reads the real /proc: run it under `unshare --pid --fork
# --mount-proc --net` so that other work on the machine stays out (and
# another agent's port; the loopback is brought up); a capture
# application running meanwhile makes the agent write its flag file, which
# the figures then include.
#   bench/idle_agent.sh [--offline|--no-network] [--beside-processes|--beside-browser]
#                       [--runs N] [path/to/veilstone] [seconds] [path/to/idle_timers_app]
set -euo pipefail
service=collector
beside=nothing
runs=1
while [ $# -gt 0 ]; do
    case "$1" in
    --offline) service=refusing ;;
    --no-network) service=unresolved ;;
    --beside-processes) beside=processes ;;
    --beside-browser) beside=browser ;;
    --runs)
        runs=$2
        shift
        ;;
    *) break ;;
    esac
    shift
done
agent=${1:-build/veilstone}
seconds=${2:-60}
baseline=${3:-$(dirname "$agent")/bench/idle/idle_timers_app}
bench_bin=$(dirname "$baseline")
settle=15 # start-up is not measured: the minute measured is the idle one
work=$(mktemp -d -p "${TMPDIR:-/var/tmp}")
pids=()
stop_all() { # the programs write their last files as they quit
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

# Starts program $2 as "$1" in a home of its own; sets started to its pid.
# Not in a subshell: the trap must know every process.
start() {
    local home="$work/$1"
    rm -rf "$home"
    mkdir -p "$home/.run" && chmod 700 "$home/.run"
    env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home/.run" QT_QPA_PLATFORM=offscreen \
        SENTRY_DSN="http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1" \
        VEILSTONE_ANALYTICS_URL="$analytics" \
        VEILSTONE_UPDATE_FEED_URL="http://127.0.0.1:9/feed.xml" \
        "$2" >"$work/$1.log" 2>&1 &
    started=$!
    pids+=("$started")
}

# Starts what the agent runs beside.
start_beside() {
    case "$beside" in
    processes)
        (while sleep 0.143; do :; done) &
        pids+=("$!")
        ;;
    browser)
        cp "$bench_bin/browser_tree" "$work/chrome"
        "$work/chrome" 30 &
        pids+=("$!")
        ;;
    esac
}

# cpu-ticks storage-bytes write-call-bytes of a process, all its threads.
sample() {
    echo "$(awk '{print $14 + $15}' "/proc/$1/stat") $(awk '/^write_bytes/ {w = $2}
        /^wchar/ {c = $2} END {print w, c}' "/proc/$1/io")"
}

# "tid name context-switches cpu-ns" of each thread of a process.
thread_switches() {
    for task in /proc/"$1"/task/*; do
        awk -v tid="${task##*/}" -v name="$(cat "$task/comm" 2>/dev/null)" \
            -v cpu="$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null)" \
            '/ctxt_switches/ {n += $2} END {gsub(/ /, "_", name); print tid, name, n, cpu}' \
            "$task/status" 2>/dev/null || true
    done
}

# Context switches, sync calls and CPU milliseconds of a process over the
# measured time, in the kernel's own counters (threads that come and go
# included): "n m ms", or "n/a n/a n/a" without perf or its system-call
# tracepoints.
count_events() { # pid output-file
    local syncs=syscalls:sys_enter_fsync,syscalls:sys_enter_fdatasync
    syncs+=,syscalls:sys_enter_sync_file_range,syscalls:sys_enter_syncfs
    if command -v perf >/dev/null &&
        perf stat -x, -e "task-clock,context-switches,$syncs" -p "$1" -o "$2.csv" \
            -- sleep "$seconds" >/dev/null 2>&1; then
        awk -F, '/task-clock/ {t = $1} /context-switches/ {c = $1} /sys_enter/ {s += $1}
            END {print c, s, t}' "$2.csv" >"$2"
    else
        sleep "$seconds"
        echo "n/a n/a n/a" >"$2"
    fi
}

report() { # name pid start end; the CPU seconds also go to <work>/<name>.cpu
    local rss events
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$2/status")
    events=$(cat "$work/$1.events")
    awk -v name="$1" -v s="$3" -v e="$4" -v t="$ticks" -v d="$seconds" -v rss="$rss" \
        -v events="$events" -v out="$work/$1.cpu" 'BEGIN {
        split(s, a, " "); split(e, b, " "); split(events, n, " ")
        cpu = n[3] == "n/a" ? (b[1] - a[1]) / t : n[3] / 1000
        wakeups = n[1] == "n/a" ? "n/a" : sprintf("%.1f", n[1] / d)
        printf "%-8s idle %d s: CPU %.3f s (%.2f%% of one core), %s wake-ups/s, " \
               "%d KiB to storage, %d KiB in write calls, %s syncs, RSS %.1f MiB\n",
            name, d, cpu, 100 * cpu / d, wakeups, (b[2] - a[2]) / 1024,
            (b[3] - a[3]) / 1024, n[2], rss / 1024
        print cpu > out }'
}

# Wake-ups a second and CPU of the agent's threads by name, of those that
# lived through the measured time.
report_threads() { # before after
    awk -v d="$seconds" 'NR == FNR {n0[$1] = $3; c0[$1] = $4; next}
        $1 in n0 {n[$2] += $3 - n0[$1]; c[$2] += $4 - c0[$1]}
        END {printf "  agent threads (wake-ups/s, CPU ms):"
             for (name in n) if (n[name] > 0) printf " %s %.1f %.1f", name, n[name] / d, c[name] / 1e6
             print ""}' "$1" "$2"
}

measure_once() {
    start_beside
    start agent "$agent"
    agent_pid=$started
    start baseline "$baseline"
    baseline_pid=$started
    sleep "$settle"
    agent_start=$(sample "$agent_pid")
    baseline_start=$(sample "$baseline_pid")
    thread_switches "$agent_pid" >"$work/threads.before"
    count_events "$agent_pid" "$work/agent.events" &
    counters=$!
    count_events "$baseline_pid" "$work/baseline.events"
    wait "$counters"
    thread_switches "$agent_pid" >"$work/threads.after"
    agent_end=$(sample "$agent_pid")
    baseline_end=$(sample "$baseline_pid")
    ticks=$(getconf CLK_TCK)
    report agent "$agent_pid" "$agent_start" "$agent_end"
    report_threads "$work/threads.before" "$work/threads.after"
    report baseline "$baseline_pid" "$baseline_start" "$baseline_end"
    ratio=$(awk 'NR == 1 {a = $1} NR == 2 {printf "%.2f", ($1 > 0 ? a / $1 : 0)}' \
        "$work/agent.cpu" "$work/baseline.cpu")
    echo "  agent / baseline CPU: $ratio"
    ratios+=("$ratio")
    stop_all
}

# A network namespace of its own starts with its loopback down: neither the
# stand-in service nor the refusing address could then be reached, and
# every case would be one of a machine whose network is down.
if ! ip -o link show lo 2>/dev/null | grep -q '[<,]UP[,>]'; then
    ip link set lo up 2>/dev/null ||
        echo "warning: the loopback interface is down; the agent cannot reach its service" >&2
fi

analytics="http://127.0.0.1:9/" # refuses
case "$service" in
unresolved) analytics="" ;; # the compiled-in address, which a machine without network cannot resolve
collector)
    coproc COLLECTOR { exec "$bench_bin/idle_collector"; }
    collector_pid=$COLLECTOR_PID
    read -r port <&"${COLLECTOR[0]}"
    analytics="http://127.0.0.1:$port/"
    ;;
esac

ratios=()
for ((run = 1; run <= runs; run++)); do
    [ "$runs" -gt 1 ] && echo "run $run of $runs:"
    measure_once
done
case "$service" in
refusing) echo "(analytics service refusing: the agent tries its batch again every 10 s)" ;;
unresolved) echo "(analytics service name does not resolve, as without network)" ;;
collector) kill "$collector_pid" 2>/dev/null || true ;;
esac
[ "$beside" != nothing ] && echo "(beside $beside)"
if [ "$runs" -gt 1 ]; then
    printf '%s\n' "${ratios[@]}" | sort -g | awk '{r[NR] = $1}
        END {m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
             printf "median agent / baseline CPU over %d runs: %.2f (%.2f to %.2f)\n", NR, m, r[1], r[NR]}'
fi
