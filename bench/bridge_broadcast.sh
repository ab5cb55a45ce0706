#!/usr/bin/env bash
# Measures one broadcast of the editor bridge (bench/bridge) to 64 and to
# 1,000 clients, beside the plain-loop floor and Node's ws server, in a
# Release build of its own (build-rel). Installs Node.js and Debian's node-ws
# with apt-get when they are missing. Each run measures the three servers in
# turn, for each number of clients; the machine's load is printed before each.
#   bench/bridge_broadcast.sh [runs]
set -euo pipefail
runs=${1:-3}
cd "$(dirname "$0")/.."

missing=()
for package in nodejs node-ws; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEILSTONE_SANITIZE=OFF \
    "${launcher[@]}" >/dev/null
cmake --build build-rel --target bench_bridge

for ((run = 1; run <= runs; run++)); do
    for clients in 64 1000; do
        echo "== run $run, $clients clients; load:$(uptime | sed 's/.*load average://')"
        QT_LOGGING_RULES='*.info=false' build-rel/bench/bridge/bench_bridge \
            --benchmark_filter="/$clients/"
    done
done
echo "== load after:$(uptime | sed 's/.*load average://')"
