#!/usr/bin/env bash
# Measures the idle agent over a minute, run as a new user would (private
# home, offscreen platform, no capture running), beside a Qt application that
# only runs a 0.5 s and a 3 s timer (bench/idle/IdleTimersApp.cpp):
# CPU time (perf's task-clock when perf is there, else the kernel's ticks),
# wake-ups (context switches of all threads) and syncs to disk (fsync and the
# like; both counted by perf when it is there), bytes written (to storage, and
# handed to write calls), resident memory. The agent sends its analytics to a
# local stand-in of the service that takes each batch
# (bench/idle/IdleCollector.cpp), as with a network; with --offline to an
# address that refuses, as without one, so its batch is tried again every 10 s;
# with --no-network to the compiled-in address, left as it is (where that
# name does not resolve, as on a machine without network).
# The first 15 s (start-up and its first send) are not measured. Detection
# reads the real /proc: a capture application running on the machine
# meanwhile makes the agent write its flag file, which the figures then
# include (the agent's log is kept as <work>/agent.log while it runs).
#   bench/idle_agent.sh [--offline | --no-network] [path/to/veilstone] [seconds] [path/to/idle_timers_app]
set -euo pipefail
offline=false
no_network=false
if [ "${1:-}" = --offline ]; then
    offline=true
    shift
elif [ "${1:-}" = --no-network ]; then
    no_network=true
    shift
fi
agent=${1:-build/veilstone}
seconds=${2:-60}
baseline=${3:-$(dirname "$agent")/bench/idle/idle_timers_app}
collector=$(dirname "$agent")/bench/idle/idle_collector
settle=15 # start-up is not measured: the minute measured is the idle one
work=$(mktemp -d -p "${TMPDIR:-/var/tmp}")
pids=()
stop_all() { # the programs write their last files as they quit
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap stop_all EXIT

# Starts program $2 as "$1" in a home of its own; sets started to its pid.
# Not in a subshell: the trap must know every process.
start() {
    local home="$work/$1"
    mkdir -p "$home/.run" && chmod 700 "$home/.run"
    env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home/.run" QT_QPA_PLATFORM=offscreen \
        SENTRY_DSN="http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1" \
        VEILSTONE_ANALYTICS_URL="$analytics" \
        VEILSTONE_UPDATE_FEED_URL="http://127.0.0.1:9/feed.xml" \
        "$2" >"$work/$1.log" 2>&1 &
    started=$!
    pids+=("$started")
}

# cpu-ticks storage-bytes write-call-bytes of a process, all its threads.
sample() {
    echo "$(awk '{print $14 + $15}' "/proc/$1/stat") $(awk '/^write_bytes/ {w = $2}
        /^wchar/ {c = $2} END {print w, c}' "/proc/$1/io")"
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

analytics="http://127.0.0.1:9/" # refuses
if $no_network; then
    analytics="" # the compiled-in address
elif ! $offline; then
    coproc COLLECTOR { exec "$collector"; }
    pids+=("$COLLECTOR_PID")
    read -r port <&"${COLLECTOR[0]}"
    analytics="http://127.0.0.1:$port/"
fi

start agent "$agent"
agent_pid=$started
start baseline "$baseline"
baseline_pid=$started
sleep "$settle"
from=$(date +%s.%N)
agent_start=$(sample "$agent_pid")
baseline_start=$(sample "$baseline_pid")
count_events "$agent_pid" "$work/agent.events" &
counters=$!
count_events "$baseline_pid" "$work/baseline.events"
wait "$counters"
agent_end=$(sample "$agent_pid")
baseline_end=$(sample "$baseline_pid")
to=$(date +%s.%N)
ticks=$(getconf CLK_TCK)

report() { # name pid start end
    local rss events
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$2/status")
    events=$(cat "$work/$1.events")
    awk -v name="$1" -v s="$3" -v e="$4" -v t="$ticks" -v d="$seconds" -v rss="$rss" \
        -v events="$events" 'BEGIN {
        split(s, a, " "); split(e, b, " "); split(events, n, " ")
        cpu = n[3] == "n/a" ? (b[1] - a[1]) / t : n[3] / 1000
        wakeups = n[1] == "n/a" ? "n/a" : sprintf("%.1f", n[1] / d)
        printf "%-8s idle %d s: CPU %.3f s (%.2f%% of one core), %s wake-ups/s, " \
               "%d KiB to storage, %d KiB in write calls, %s syncs, RSS %.1f MiB\n",
            name, d, cpu, 100 * cpu / d, wakeups, (b[2] - a[2]) / 1024,
            (b[3] - a[3]) / 1024, n[2], rss / 1024 }'
}
report agent "$agent_pid" "$agent_start" "$agent_end"
report baseline "$baseline_pid" "$baseline_start" "$baseline_end"
if $offline; then
    echo "(analytics service refusing: the agent tries its batch again every 10 s)"
elif $no_network; then
    echo "(analytics at the compiled-in address: the agent tries its batch again every 10 s)"
fi
