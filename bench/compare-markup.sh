#!/usr/bin/env bash
# compare-markup.sh [ROUNDS]: times whole runs of velmora-convert --markup
# (every escape on) and --check beside the plain filter and cat, on the
# 64 MiB Russian corpus wrapped as a WML deck (cards, paragraphs, line
# breaks, links with "&amp;" and variables in their href), alternating the
# commands round by round; prints medians, MB/s of input, peak memory and
# each one's speed as a share of the plain filter's with the same escapes;
# then the same for a PHP template whose one block of code is 4 MiB long
# (strings holding "?>", comments, "&&"), whose memory must stay that of a
# deck.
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
build_convert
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

# The template: a card around one PHP block of 4 MiB.
template=$here/corpus/template-4m.php
if [ ! -f "$template" ]; then
    LC_ALL=C awk '
        BEGIN {
            print "<?xml version=\"1.0\"?>\n<wml><card id=\"t\" title=\"<?= $title ?>\"><p>Начало & <?php"
            line = "    if ($a < $b && $c) { $s = \x27?> в строке\x27 . \"и ?> тут\"; } /* ?> */ // комментарий"
            for (size = 0; size < 4 * 1024 * 1024; size += length(line) + 1) print line
            print "?> конец</p></card></wml>"
        }' > "$template.part"
    mv "$template.part" "$template"
fi

out=/dev/shm/velmora-markup.$$
trap 'rm -f "$out" "$out.time"' EXIT
escapes="--amp --dollar --quote --apostr --bolmen"
names=(cat plain plain-escapes markup-escapes check check-markup check-markup-no-bolmen
       template-cat template-markup template-check)
commands=(
    "cat $deck"
    "$convert --from=cp1251 $deck"
    "$convert --from=cp1251 $escapes $deck"
    "$convert --from=cp1251 --markup $escapes $deck"
    "$convert --from=cp1251 --check $deck"
    "$convert --from=cp1251 --check --markup $escapes $deck"
    "$convert --from=cp1251 --check --markup ${escapes% --bolmen} $deck"
    "cat $template"
    "$convert --from=cp1251 --markup $escapes $template"
    "$convert --from=cp1251 --check --markup $escapes $template"
)
if [ -n "${BASELINE:-}" ]; then
    names+=(baseline-markup baseline-check baseline-check-markup baseline-check-markup-no-bolmen
            baseline-template-markup baseline-template-check)
    commands+=(
        "$BASELINE --from=cp1251 --markup $escapes $deck"
        "$BASELINE --from=cp1251 --check $deck"
        "$BASELINE --from=cp1251 --check --markup $escapes $deck"
        "$BASELINE --from=cp1251 --check --markup ${escapes% --bolmen} $deck"
        "$BASELINE --from=cp1251 --markup $escapes $template"
        "$BASELINE --from=cp1251 --check --markup $escapes $template"
    )
fi
time_rounds "$rounds" "$out" 1  # --check exits 1 when it found something
findings=$($convert --from=cp1251 --check "$deck" | wc -l || true)

mb=$(megabytes "$deck")
echo "deck: $deck, $(awk -v m="$mb" 'BEGIN {printf "%.1f", m}') MB, $findings findings as it stands"
table_heading 26
declare -A med
templateMb=$(megabytes "$template")
for name in "${names[@]}"; do
    med[$name]=$(median "${times[$name]}")
    size=$mb
    [[ $name == *template* ]] && size=$templateMb
    table_row 26 "$name" "${med[$name]}" "$size" "${memory[$name]}"
done
echo "--markup with every escape runs at $(ratio "${med[plain-escapes]}" "${med[markup-escapes]}") of the plain filter's speed with them (floor 0.33)"
echo "--check runs at $(ratio "${med[plain]}" "${med[check]}") of the plain filter's speed (floor 0.33)"
echo "--check --markup with every escape runs at $(ratio "${med[plain-escapes]}" "${med[check-markup]}") of the plain filter's speed with them"
if [ -n "${BASELINE:-}" ]; then
    echo "beside $BASELINE: --markup with every escape at $(ratio "${med[baseline-markup]}" "${med[markup-escapes]}"), --check at $(ratio "${med[baseline-check]}" "${med[check]}"), --check --markup at $(ratio "${med[baseline-check-markup]}" "${med[check-markup]}") of its speed"
    echo "  without --bolmen (whose malformed tags a build may report or not): --check --markup at $(ratio "${med[baseline-check-markup-no-bolmen]}" "${med[check-markup-no-bolmen]}") of its speed"
    echo "on the template (which it read as text): --markup at $(ratio "${med[baseline-template-markup]}" "${med[template-markup]}"), --check --markup at $(ratio "${med[baseline-template-check]}" "${med[template-check]}") of its speed"
fi
