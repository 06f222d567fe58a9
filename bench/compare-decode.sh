#!/usr/bin/env bash
# compare-decode.sh [ROUNDS]: times whole runs of velmora-convert --decode on
# the 64 MiB Russian corpus converted in nul mode (with --amp and --dollar)
# beside the conversion that made it and cat, alternating the commands round
# by round; prints medians, MB/s (of the deck: the conversion's output, the
# decoder's and cat's input), peak memory and the decoder's speed as a share
# of the conversion's, with the charsets named and with the defaults, and
# with --markup on both sides (the deck read as WML).
# Output goes to a file on tmpfs, so the disk does not set the pace. Checks
# first that the decoded corpus converts back to the same deck.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/..
rounds=${1:-7}
"$top/scripts/ensure-packages" time mawk cmake ninja-build g++ >&2
cmake -S "$top" -B "$top/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_UI=OFF \
    -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$top/build/bench" --target velmora-convert >/dev/null
convert=$top/build/bench/cli/velmora-convert
corpus=$("$here/make-corpus.sh")

# The deck, made again when the corpus or the filter changes.
deck=$here/corpus/russian-64m-nul.wml
if [ ! -f "$deck" ] || [ "$deck" -ot "$corpus" ] || [ "$deck" -ot "$convert" ]; then
    "$convert" --from=cp1251 --mode=nul --amp --dollar "$corpus" > "$deck.part"
    mv "$deck.part" "$deck"
fi

out=/dev/shm/velmora-decode.$$
trap 'rm -f "$out" "$out.time"' EXIT
"$convert" --decode --from=cp1251 --to=cp1251 "$deck" |
    "$convert" --from=cp1251 --mode=nul --amp --dollar | cmp -s - "$deck" ||
    { echo "the decoded corpus does not convert back to the same deck" >&2; exit 1; }

names=(cat convert-nul decode decode-auto decode-utf8 convert-markup decode-markup)
commands=(
    "cat $deck"
    "$convert --from=cp1251 --mode=nul --amp --dollar $corpus"
    "$convert --decode --from=cp1251 --to=cp1251 $deck"
    "$convert --decode $deck"
    "$convert --decode --from=utf-8 --to=utf-8 $deck"
    "$convert --from=cp1251 --markup --mode=nul --amp --dollar $corpus"
    "$convert --decode --markup --from=cp1251 --to=cp1251 $deck"
)
declare -A times memory
for round in $(seq "$rounds"); do
    for i in "${!names[@]}"; do
        rm -f "$out"  # freeing the last output's pages is not the next command's cost
        start=$EPOCHREALTIME
        ${commands[$i]} > "$out"
        end=$EPOCHREALTIME
        times[${names[$i]}]+="$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') "
    done
    echo "round $round of $rounds done" >&2
done
# Peak memory from one more run of each, apart from the timed ones.
for i in "${!names[@]}"; do
    /usr/bin/time -f '%M' -o "$out.time" ${commands[$i]} > "$out"
    memory[${names[$i]}]=$(tail -1 "$out.time")
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mb=$(awk -v b="$(stat -c %s "$deck")" 'BEGIN {print b / 1e6}')
echo "deck: $deck, $(awk -v m="$mb" 'BEGIN {printf "%.1f", m}') MB, the decoded corpus converts back to it"
printf '%-15s %10s %10s %12s\n' command median_s MB/s peak_MiB
declare -A med
for name in "${names[@]}"; do
    med[$name]=$(median "${times[$name]}")
    awk -v n="$name" -v m="${med[$name]}" -v mb="$mb" -v k="${memory[$name]}" \
        'BEGIN {printf "%-15s %10.3f %10.0f %12.1f\n", n, m, (m > 0 ? mb / m : 0), k / 1024}'
done
share() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (a > 0 ? b / a : 0)}'; }
echo "--decode runs at $(share "${med[decode]}" "${med[convert-nul]}") of the nul conversion's speed (floor 1.00)"
echo "--decode with the defaults (--from=auto, the locale's output) runs at $(share "${med[decode-auto]}" "${med[convert-nul]}") of it"
echo "--decode of UTF-8 runs at $(share "${med[decode-utf8]}" "${med[convert-nul]}") of it"
echo "cat of the deck runs at $(share "${med[cat]}" "${med[convert-nul]}") of it"
echo "--decode --markup runs at $(share "${med[decode-markup]}" "${med[convert-markup]}") of the nul conversion's with --markup"
