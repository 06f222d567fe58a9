#!/usr/bin/env bash
# compare-markup.sh [ROUNDS]: times whole runs of velmora-convert --markup
# (every escape on) and --check beside the plain filter and cat, on the
# 64 MiB Russian corpus wrapped as a WML deck (cards, paragraphs, line
# breaks, links with "&amp;" and variables in their href), alternating the
# commands round by round; prints medians, MB/s of input, peak memory and
# each one's speed as a share of the plain filter's with the same escapes.
# Output goes to a file on tmpfs, so the disk does not set the pace. With
# BASELINE=PROGRAM (another build of velmora-convert, an earlier one say),
# its --markup and --check runs are timed in the same rounds and each is
# set beside this build's.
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

# The deck: a card every 400 lines, a paragraph per blank-line-separated
# block, <br/> at the end of each line. Made again when the corpus changes.
deck=$here/corpus/russian-64m.wml
if [ ! -f "$deck" ] || [ "$deck" -ot "$corpus" ]; then
    LC_ALL=C awk '
        BEGIN {
            print "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            print "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">"
            print "<wml><!-- the corpus as a deck -->"
            card = 0; newCard()
        }
        function newCard() {
            card++
            printf "<card id=\"c%d\" title=\"card %d\"><p><a href=\"/deck.wml?c=%d&amp;s=$(sid)\">next</a><br/>\n", card, card, card + 1
        }
        {
            sub(/\r$/, "")
            if ($0 == "") print "</p><p>"; else print $0 "<br/>"
            if (NR % 400 == 0) { print "</p></card>"; newCard() }
        }
        END { print "</p></card></wml>" }
    ' "$corpus" > "$deck.part"
    mv "$deck.part" "$deck"
fi

out=/dev/shm/velmora-markup.$$
trap 'rm -f "$out" "$out.time"' EXIT
escapes="--amp --dollar --quote --apostr --bolmen"
names=(cat plain plain-escapes markup-escapes check check-markup)
commands=(
    "cat $deck"
    "$convert --from=cp1251 $deck"
    "$convert --from=cp1251 $escapes $deck"
    "$convert --from=cp1251 --markup $escapes $deck"
    "$convert --from=cp1251 --check $deck"
    "$convert --from=cp1251 --check --markup $escapes $deck"
)
if [ -n "${BASELINE:-}" ]; then
    names+=(baseline-markup baseline-check baseline-check-markup)
    commands+=(
        "$BASELINE --from=cp1251 --markup $escapes $deck"
        "$BASELINE --from=cp1251 --check $deck"
        "$BASELINE --from=cp1251 --check --markup $escapes $deck"
    )
fi
time_rounds "$rounds" "$out" 1  # --check exits 1 when it found something
findings=$($convert --from=cp1251 --check "$deck" | wc -l || true)

mb=$(megabytes "$deck")
echo "deck: $deck, $(awk -v m="$mb" 'BEGIN {printf "%.1f", m}') MB, $findings findings as it stands"
table_heading 22
declare -A med
for name in "${names[@]}"; do
    med[$name]=$(median "${times[$name]}")
    table_row 22 "$name" "${med[$name]}" "$mb" "${memory[$name]}"
done
echo "--markup with every escape runs at $(ratio "${med[plain-escapes]}" "${med[markup-escapes]}") of the plain filter's speed with them (floor 0.33)"
echo "--check runs at $(ratio "${med[plain]}" "${med[check]}") of the plain filter's speed (floor 0.33)"
echo "--check --markup with every escape runs at $(ratio "${med[plain-escapes]}" "${med[check-markup]}") of the plain filter's speed with them"
if [ -n "${BASELINE:-}" ]; then
    echo "beside $BASELINE: --markup with every escape at $(ratio "${med[baseline-markup]}" "${med[markup-escapes]}"), --check at $(ratio "${med[baseline-check]}" "${med[check]}"), --check --markup at $(ratio "${med[baseline-check-markup]}" "${med[check-markup]}") of its speed"
fi
