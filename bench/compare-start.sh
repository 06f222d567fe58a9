#!/usr/bin/env bash
# compare-start.sh [--before=BINARY] [ROUNDS]: the start-up of
# velmora-convert beside cat's and iconv's, on a 2 KB file of the Russian
# corpus, where the run is nearly all start-up: whole runs alternating round
# by round, their medians and the ratio to cat, and each one's page faults
# (minor and major, from /usr/bin/time). With --before, the same runs of
# that build of velmora-convert (an older one, say) are timed in the same
# rounds, and checked to write the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/..
. "$here/timing.sh"
before=
if [[ ${1:-} == --before=* ]]; then
    before=${1#--before=}
    shift
fi
rounds=${1:-301}
"$top/scripts/ensure-packages" time mawk libc-bin cmake ninja-build g++ >&2
build_convert
corpus=$("$here/make-corpus.sh")
small=/dev/shm/velmora-start-in.$$
out=/dev/shm/velmora-start.$$
trap 'rm -f "$small" "$out" "$out.time" "$out.before"' EXIT
head -c 2048 "$corpus" > "$small"

names=(cat iconv)
commands=("cat $small" "iconv -f CP1251 -t UTF-8 $small")
runs=(
    "defaults|$small"
    "cp1251-nul|--from=cp1251 --mode=nul $small"
    "decode|--decode --from=cp1251 --to=utf-8 $small"
)
builds=(velmora)
[ -n "$before" ] && builds+=(before)
for r in "${runs[@]}"; do
    name=${r%%|*} args=${r#*|}
    names+=("velmora-$name")
    commands+=("$convert $args")
    if [ -n "$before" ]; then
        "$convert" $args > "$out"
        "$before" $args > "$out.before"
        cmp -s "$out" "$out.before" || { echo "$name: the two builds differ" >&2; exit 1; }
        names+=("before-$name")
        commands+=("$before $args")
    fi
done
time_rounds "$rounds" "$out" 2>/dev/null

printf "%-22s %10s %8s %8s %12s\n" command median_ms vs_cat faults peak_MiB
declare -A med
med[cat]=$(median "${times[cat]}")
for i in "${!names[@]}"; do
    name=${names[$i]}
    med[$name]=$(median "${times[$name]}")
    /usr/bin/time -f '%R %F' -o "$out.time" ${commands[$i]} > "$out"
    faults=$(tail -1 "$out.time" | awk '{print $1 + $2}')
    awk -v n="$name" -v m="${med[$name]}" -v c="${med[cat]}" -v f="$faults" -v k="${memory[$name]}" \
        'BEGIN {printf "%-22s %10.3f %8.2f %8d %12.1f\n", n, m * 1000, m / c, f, k / 1024}'
done
for build in "${builds[@]}"; do
    echo "$build: a 2 KB file with the defaults takes $(ratio "${med[$build-defaults]}" "${med[cat]}")x cat's time (goal 1.50 at most)"
done
