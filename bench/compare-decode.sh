#!/usr/bin/env bash
# compare-decode.sh [--before=BINARY] [ROUNDS]: times whole runs of
# velmora-convert --decode on the 64 MiB Russian corpus converted in nul
# mode (with --amp and --dollar) beside the conversion that made it and cat,
# alternating the commands round by round; prints medians, MB/s (of the
# deck: the conversion's output, the decoder's and cat's input), peak memory
# and the decoder's speed as a share of the conversion's, with the charsets
# named and with the defaults, of the same text as a cif deck, and with
# --markup on both sides (the deck read as WML).
# With --before, each --decode run is timed in the same rounds with that
# build of velmora-convert as well (an older one, say), and the goals are
# given for both.
# Output goes to a file on tmpfs, so the disk does not set the pace. Checks
# first that the decoded corpus converts back to the same deck, and that the
# other build decodes each deck to the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/..
. "$here/timing.sh"
before=
if [[ ${1:-} == --before=* ]]; then
    before=${1#--before=}
    shift
fi
rounds=${1:-7}
"$top/scripts/ensure-packages" time mawk cmake ninja-build g++ >&2
build_convert
corpus=$("$here/make-corpus.sh")

# The decks, made again when the corpus or the filter changes.
for mode in nul cif; do
    deck=$here/corpus/russian-64m-$mode.wml
    if [ ! -f "$deck" ] || [ "$deck" -ot "$corpus" ] || [ "$deck" -ot "$convert" ]; then
        "$convert" --from=cp1251 --mode=$mode --amp --dollar "$corpus" > "$deck.part"
        mv "$deck.part" "$deck"
    fi
done
deck=$here/corpus/russian-64m-nul.wml
cif=$here/corpus/russian-64m-cif.wml

out=/dev/shm/velmora-decode.$$
trap 'rm -f "$out" "$out.time" "$out.before"' EXIT
"$convert" --decode --from=cp1251 --to=cp1251 "$deck" |
    "$convert" --from=cp1251 --mode=nul --amp --dollar | cmp -s - "$deck" ||
    { echo "the decoded corpus does not convert back to the same deck" >&2; exit 1; }

# The defaults write the locale's charset; naming the same charsets gives
# the same bytes, which is what they are timed against.
if [ "$(LC_ALL=${LC_ALL:-} locale charmap 2>/dev/null)" = UTF-8 ]; then to=utf-8; else to=cp1251; fi

names=(cat convert-nul convert-markup)
commands=(
    "cat $deck"
    "$convert --from=cp1251 --mode=nul --amp --dollar $corpus"
    "$convert --from=cp1251 --markup --mode=nul --amp --dollar $corpus"
)
# The --decode runs: name, then the arguments.
decodes=(
    "decode|--decode --from=cp1251 --to=cp1251 $deck"
    "decode-cif|--decode --from=cp1251 --to=cp1251 $cif"
    "decode-named|--decode --from=cp1251 --to=$to $deck"
    "decode-auto|--decode $deck"
    "decode-utf8|--decode --from=utf-8 --to=utf-8 $deck"
    "decode-markup|--decode --markup --from=cp1251 --to=cp1251 $deck"
)
builds=(new)
[ -n "$before" ] && builds+=(before)
for d in "${decodes[@]}"; do
    name=${d%%|*} args=${d#*|}
    names+=("$name")
    commands+=("$convert $args")
    if [ -n "$before" ]; then
        "$convert" $args > "$out"
        "$before" $args > "$out.before"
        cmp -s "$out" "$out.before" || { echo "$name: the two builds differ" >&2; exit 1; }
        names+=("$name-before")
        commands+=("$before $args")
    fi
done
"$convert" --decode "$deck" | cmp -s - <("$convert" --decode --from=cp1251 --to=$to "$deck") ||
    { echo "--decode with the defaults differs from --to=$to" >&2; exit 1; }
time_rounds "$rounds" "$out"

mb=$(megabytes "$deck")
echo "deck: $deck, $(awk -v m="$mb" 'BEGIN {printf "%.1f", m}') MB, the decoded corpus converts back to it"
echo "cif deck: $(awk -v m="$(megabytes "$cif")" 'BEGIN {printf "%.1f", m}') MB (MB/s below are of the nul deck's size)"
table_heading 22
declare -A med
for name in "${names[@]}"; do
    med[$name]=$(median "${times[$name]}")
    table_row 22 "$name" "${med[$name]}" "$mb" "${memory[$name]}"
done
for build in "${builds[@]}"; do
    s=
    [ "$build" = before ] && s=-before
    echo "$build build:"
    echo "  --decode runs at $(ratio "${med[convert-nul]}" "${med[decode$s]}") of the nul conversion's speed (floor 1.00)"
    echo "  --decode of the cif deck takes $(ratio "${med[decode-cif$s]}" "${med[decode$s]}")x the time of the nul deck (goal 1.20 at most)"
    echo "  --decode with the defaults takes $(ratio "${med[decode-auto$s]}" "${med[decode-named$s]}")x the time of --from=cp1251 --to=$to, the same output (goal 1.10 at most)"
    echo "  --decode of UTF-8 runs at $(ratio "${med[convert-nul]}" "${med[decode-utf8$s]}") of the nul conversion's speed"
    echo "  --decode --markup runs at $(ratio "${med[convert-markup]}" "${med[decode-markup$s]}") of the nul conversion's with --markup (goal 0.60 at least)"
done
echo "cat of the deck runs at $(ratio "${med[convert-nul]}" "${med[cat]}") of the nul conversion's speed"
