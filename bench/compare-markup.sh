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
declare -A times memory
for round in $(seq "$rounds"); do
    for i in "${!names[@]}"; do
        rm -f "$out"  # freeing the last output's pages is not the next command's cost
        start=$EPOCHREALTIME
        ${commands[$i]} > "$out" || [ $? -eq 1 ]  # --check exits 1 when it found something
        end=$EPOCHREALTIME
        times[${names[$i]}]+="$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') "
    done
    echo "round $round of $rounds done" >&2
done
# Peak memory from one more run of each, apart from the timed ones.
for i in "${!names[@]}"; do
    /usr/bin/time -f '%M' -o "$out.time" ${commands[$i]} > "$out" || true
    memory[${names[$i]}]=$(tail -1 "$out.time")
done
findings=$($convert --from=cp1251 --check "$deck" | wc -l || true)

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mb=$(awk -v b="$(stat -c %s "$deck")" 'BEGIN {print b / 1e6}')
echo "deck: $deck, $(awk -v m="$mb" 'BEGIN {printf "%.1f", m}') MB, $findings findings as it stands"
printf '%-22s %10s %10s %12s\n' command median_s MB/s peak_MiB
declare -A med
for name in "${names[@]}"; do
    med[$name]=$(median "${times[$name]}")
    awk -v n="$name" -v m="${med[$name]}" -v mb="$mb" -v k="${memory[$name]}" \
        'BEGIN {printf "%-22s %10.3f %10.0f %12.1f\n", n, m, (m > 0 ? mb / m : 0), k / 1024}'
done
share() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (a > 0 ? b / a : 0)}'; }
echo "--markup with every escape runs at $(share "${med[markup-escapes]}" "${med[plain-escapes]}") of the plain filter's speed with them (floor 0.33)"
echo "--check runs at $(share "${med[check]}" "${med[plain]}") of the plain filter's speed (floor 0.33)"
echo "--check --markup with every escape runs at $(share "${med[check-markup]}" "${med[plain-escapes]}") of the plain filter's speed with them"
if [ -n "${BASELINE:-}" ]; then
    echo "beside $BASELINE: --markup with every escape at $(share "${med[markup-escapes]}" "${med[baseline-markup]}"), --check at $(share "${med[check]}" "${med[baseline-check]}"), --check --markup at $(share "${med[check-markup]}" "${med[baseline-check-markup]}") of its speed"
fi
