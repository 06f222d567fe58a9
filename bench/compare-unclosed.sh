#!/usr/bin/env bash
# compare-unclosed.sh [ROUNDS]: constructs that never close (an instruction
# opened again and again inside a card, a DOCTYPE subset, a comment to the
# end of the file) beside the same bytes closed, under --markup, --check and
# --decode --markup, and beside the plain filter: whole runs alternating
# round by round, their medians, and for each unclosed deck the ratio to
# its closed twin (each byte is to be looked at a bounded number of times,
# whatever the look-ahead, so the goal is 2 at most).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/..
. "$here/timing.sh"
rounds=${1:-9}
"$top/scripts/ensure-packages" time mawk cmake ninja-build g++ python3 >&2
build_convert
dir=$(mktemp -d /dev/shm/velmora-unclosed.XXXXXX)
out=$dir/out
trap 'rm -rf "$dir"' EXIT
python3 - "$dir" <<'EOF'
import sys
d = sys.argv[1]
decks = {
    # 8 MB of "<?x " in a card, and the same instructions closed.
    "pi-unclosed": b"<wml><card><p>" + b"<?x " * 2000000 + b"</p></card></wml>",
    "pi-closed": b"<wml><card><p>" + b"<?x?>" * 1600000 + b"</p></card></wml>",
    # 8 MB of "<!DOCTYPE a [" never closed, and a subset of as many bytes closed.
    "doctype-unclosed": b"<!DOCTYPE a [" * 615000,
    "doctype-closed": b"<!DOCTYPE a [" + b"<!-- a -->" * 800000 + b"]><wml/>",
    # 64 MB of a comment never closed, and closed.
    "comment-unclosed": b"<wml><!-- " + b"abc def gh " * 6100000,
    "comment-closed": b"<wml><!-- " + b"abc def gh " * 6100000 + b"--></wml>",
}
for name, deck in decks.items():
    open(f"{d}/{name}.wml", "wb").write(deck)
EOF

names=() commands=()
modes=("markup|--markup" "check|--check" "decode-markup|--decode --markup")
decks=(pi-unclosed pi-closed doctype-unclosed doctype-closed comment-unclosed comment-closed)
for deck in "${decks[@]}"; do
    for m in "${modes[@]}"; do
        names+=("$deck-${m%%|*}")
        commands+=("$convert ${m#*|} $dir/$deck.wml")
    done
    names+=("$deck-plain")
    commands+=("$convert $dir/$deck.wml")
done
# --check finds faults in these decks and says so by its exit status 1.
time_rounds "$rounds" "$out" 1

table_heading 32
for i in "${!names[@]}"; do
    deck=${names[$i]%-*}
    deck=${deck%-decode}
    table_row 32 "${names[$i]}" "$(median "${times[${names[$i]}]}")" \
        "$(megabytes "$dir/${deck}.wml")" "${memory[${names[$i]}]}"
done
for kind in pi doctype comment; do
    for m in markup check decode-markup; do
        echo "$kind never closed, $m: $(ratio "$(median "${times[$kind-unclosed-$m]}")" \
            "$(median "${times[$kind-closed-$m]}")")x the closed one's time (goal 2 at most)"
    done
done
