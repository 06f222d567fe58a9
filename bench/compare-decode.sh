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
. "$here/timing.sh"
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
time_rounds "$rounds" "$out"

mb=$(megabytes "$deck")
echo "deck: $deck, $(awk -v m="$mb" 'BEGIN {printf "%.1f", m}') MB, the decoded corpus converts back to it"
table_heading 15
declare -A med
for name in "${names[@]}"; do
    med[$name]=$(median "${times[$name]}")
    table_row 15 "$name" "${med[$name]}" "$mb" "${memory[$name]}"
done
echo "--decode runs at $(ratio "${med[convert-nul]}" "${med[decode]}") of the nul conversion's speed (floor 1.00)"
echo "--decode with the defaults (--from=auto, the locale's output) runs at $(ratio "${med[convert-nul]}" "${med[decode-auto]}") of it"
echo "--decode of UTF-8 runs at $(ratio "${med[convert-nul]}" "${med[decode-utf8]}") of it"
echo "cat of the deck runs at $(ratio "${med[convert-nul]}" "${med[cat]}") of it"
echo "--decode --markup runs at $(ratio "${med[convert-markup]}" "${med[decode-markup]}") of the nul conversion's with --markup"
