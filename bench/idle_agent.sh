#!/usr/bin/env bash
# Measures the idle agent: resident memory and CPU time over a minute, run as
# a new user would (private home, offscreen platform, no capture running).
#   bench/idle_agent.sh [path/to/veilstone] [seconds]
set -euo pipefail
agent=${1:-build/veilstone}
seconds=${2:-60}
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -m 700 "$home/.run"
env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home/.run" QT_QPA_PLATFORM=offscreen \
    SENTRY_DSN="http://0123456789abcdef0123456789abcdef@127.0.0.1:9/1" \
    VEILSTONE_ANALYTICS_URL="http://127.0.0.1:9/" VEILSTONE_UPDATE_FEED_URL="http://127.0.0.1:9/feed.xml" \
    "$agent" >/dev/null 2>&1 &
pid=$!
sleep 5 # let start-up settle; the minute measured is the idle one
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
start=$(cpu)
sleep "$seconds"
end=$(cpu)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
awk -v s="$start" -v e="$end" -v t="$ticks" -v d="$seconds" -v rss="$rss" -v hwm="$hwm" 'BEGIN {
    cpu = (e - s) / t
    printf "idle %d s: CPU %.2f s (%.2f%% of one core), RSS %.1f MiB, peak RSS %.1f MiB\n",
        d, cpu, 100 * cpu / d, rss / 1024, hwm / 1024 }'
