#!/usr/bin/env bash
# compare-compile.sh [ROUNDS]: times whole runs of velmora-convert --compile
# on a 1 MB deck (the first megabyte of the Russian corpus as cards,
# paragraphs, line breaks, links with variables) beside the WAP gateway's
# own WML compiler (wml_tester, fetched as the tests fetch it) compiling the
# deck --markup converted, and beside that --markup run, alternating the
# commands round by round; prints medians, MB/s of input, peak memory and
# the ratios: --compile against the gateway's compiler (goal: at least as
# fast) and against --markup (goal: within 3 times its time). Output goes
# to a file on tmpfs, so the disk does not set the pace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/..
. "$here/timing.sh"
rounds=${1:-7}
"$top/scripts/ensure-packages" time mawk cmake ninja-build g++ >&2
build_convert
corpus=$("$here/make-corpus.sh")
gateway=$top/build/bench/gateway
sh "$top/tests/fetch-gateway.sh" "$gateway" >&2
tester=$gateway/wml_tester  # the wrapper that runs it with its libraries
[ -x "$tester" ] || { echo "the gateway's compiler could not be fetched; see $gateway/fetch.log" >&2; exit 1; }

# The deck: a card every 40 lines, a paragraph per blank-line-separated
# block, <br/> at the end of each line, the first 1,000,000 bytes of the
# corpus's lines, their "&", "<", ">" and "$" escaped so that the deck is
# one the gateway compiles. Made again when the corpus changes or this
# script does.
deck=$here/corpus/russian-1m.wml
if [ ! -f "$deck" ] || [ "$deck" -ot "$corpus" ] || [ "$deck" -ot "$0" ]; then
    LC_ALL=C awk '
        BEGIN {
            print "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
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
            size += length($0) + 1
            # The prose about C holds "<stdio.h>" and "<%s>": text here.
            gsub(/&/, "\\&amp;"); gsub(/</, "\\&lt;"); gsub(/>/, "\\&gt;"); gsub(/\$/, "$$$$")
            if (size > 1000000) exit
            if ($0 == "") print "</p><p>"; else print $0 "<br/>"
            if (NR % 40 == 0) { print "</p></card>"; newCard() }
        }
        END { print "</p></card></wml>" }
    ' "$corpus" > "$deck.part"
    mv "$deck.part" "$deck"
fi

out=/dev/shm/velmora-compile.$$
converted=/dev/shm/velmora-compile-deck.$$.wml
trap 'rm -f "$out" "$out.time" "$converted"' EXIT
escapes="--amp --dollar --quote --apostr --bolmen"
"$convert" --from=cp1251 --markup $escapes "$deck" > "$converted"
names=(markup compile gateway)
commands=(
    "$convert --from=cp1251 --markup $escapes $deck"
    "$convert --from=cp1251 --compile $escapes $deck"
    "$tester -b -f $out $converted"
)
time_rounds "$rounds" "$out"
"$convert" --from=cp1251 --compile $escapes "$deck" > "$out"
rm -f "$out.gateway"
"$tester" -b -f "$out.gateway" "$converted"
if cmp -s "$out" "$out.gateway"; then same="the same"; else same="DIFFERENT"; fi
rm -f "$out.gateway"

mb=$(megabytes "$deck")
echo "deck: $deck, $(awk -v m="$mb" 'BEGIN {printf "%.2f", m}') MB, compiled to $(stat -c %s "$out") bytes, $same as the gateway's"
table_heading 12
declare -A med
for name in "${names[@]}"; do
    med[$name]=$(median "${times[$name]}")
    table_row 12 "$name" "${med[$name]}" "$mb" "${memory[$name]}"
done
echo "--compile runs at $(ratio "${med[gateway]}" "${med[compile]}") of the gateway compiler's speed (goal: 1.00 or more)"
echo "--compile takes $(ratio "${med[compile]}" "${med[markup]}") times --markup's time (goal: 3.00 or less)"
