#!/usr/bin/env bash
# typing-outside.sh [BUILD] [BYTES]: the window typed into from outside, as a
# user types, under Xvfb and openbox with xclip and xdotool, beside the floor
# (bench/two_panes.cpp: two bare panes that convert nothing) in the same run:
# the processor time a paste of BYTES (8000000) of the corpus takes, then
# each of 100 keys typed 20 ms apart at its end, and the resident memory
# after. BUILD is a build folder configured with -DVELMORA_BENCH=ON
# (build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
bytes=${2:-8000000}
scripts/ensure-packages xvfb openbox xdotool xclip
cmake --build "$build" --target velmora two_panes >/dev/null
corpus=$(bench/make-corpus.sh)
work=$(mktemp -d)
pids=()
cleanup() {
    kill "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
head -c "$bytes" "$corpus" | iconv -f CP1251 -t UTF-8 >"$work/text.txt"
cp "$build/velmora" "$work/velmora"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
openbox --startup "touch $work/openbox-ready" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -e "$work/openbox-ready" ] && break; sleep 0.1; done

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Waits until the process has used no processor time for a second.
idle() {
    local before after
    after=$(cpu "$1")
    while :; do
        before=$after
        sleep 1
        after=$(cpu "$1")
        [ "$after" = "$before" ] && break
    done
}
ms() { echo "scale=2; $1 * 1000 / $ticks / ${2:-1}" | bc; }

# measure NAME PROGRAM TITLE: prints the paste, the key and the memory.
measure() {
    "$2" >/dev/null 2>&1 &
    local pid=$!
    pids+=($pid)
    local window=
    for _ in $(seq 600); do
        window=$(xdotool search --onlyvisible --name "$3" 2>/dev/null | head -1) && [ -n "$window" ] && break
        sleep 0.1
    done
    xdotool windowactivate --sync "$window"
    # The first pane has the focus.
    xclip -selection clipboard -i <"$work/text.txt"
    idle "$pid"
    # What the process spends when nobody types (the ticker), per second.
    local start
    start=$(cpu "$pid")
    sleep 3
    local background=$(($(cpu "$pid") - start))
    start=$(cpu "$pid")
    xdotool key ctrl+v
    idle "$pid"
    local paste=$(($(cpu "$pid") - start))
    start=$(cpu "$pid")
    local began=$SECONDS
    xdotool type --delay 20 "$(printf 'x%.0s' $(seq 100))"
    idle "$pid"
    local keys=$(($(cpu "$pid") - start - background * (SECONDS - began) / 3))
    local rss
    rss=$(awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$pid/status")
    printf '%-10s paste %8s ms   key %6s ms   memory %4s MiB\n' "$1" "$(ms "$paste")" \
        "$(ms "$keys" 100)" "$rss"
    kill "$pid"
}

printf '[Main]\r\nmode=1\r\n' >"$work/velmora.ini"
measure "velmora" "$work/velmora" '^Velmora 1\.3'
measure "floor" "$build/bench/two_panes" '^Two panes'
