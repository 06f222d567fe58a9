#!/usr/bin/env bash
# deck_round_trip_test.sh CONVERT: the fixture deck converted with --markup
# and every escape in each mode, then decoded with --markup, is a deck
# xmllint accepts, holds the author's words as they were typed, reads as the
# same text as the converted deck (the author's, but for what the mode
# writes as "_") and is as clean for --check.
set -euo pipefail
convert=$1
fixture=$(dirname "$0")/fixtures/deck.wml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fault() {
    echo "FAIL: $*" >&2
    status=1
}
escapes=(--amp --dollar --quote --apostr --bolmen)
textOf() { xmllint --nonet --noent --xpath 'string(/)' "$1"; }

"$convert" --from=utf-8 --markup "${escapes[@]}" --mode=uni "$fixture" >"$work/meant.wml"
meant=$(textOf "$work/meant.wml")
for mode in nul cif uni; do
    from=cp1251
    [ "$mode" = uni ] && from=utf-8
    converted=$work/$mode.wml decoded=$work/$mode-decoded.wml
    "$convert" --from=utf-8 --markup "${escapes[@]}" --mode="$mode" "$fixture" >"$converted"
    "$convert" --decode --markup --from="$from" --to=utf-8 "$converted" >"$decoded"
    xmllint --nonet --noout "$decoded" || fault "$mode: xmllint refuses the decoded deck"
    [ "$(textOf "$decoded")" = "$(textOf "$converted")" ] ||
        fault "$mode: the decoded deck reads otherwise than the converted one"
    expected=$meant
    [ "$mode" = uni ] || expected=${meant//—/_}
    [ "$(textOf "$decoded")" = "$expected" ] || fault "$mode: the decoded deck's text is not the author's"
    grep -q 'Добро пожаловать в "Ромашку" &amp; сыновья!' "$decoded" ||
        fault "$mode: the decoded deck does not hold the author's words: $(sed -n 6p "$decoded")"
    "$convert" --check --from=utf-8 "$converted" >"$work/converted.found" || true
    "$convert" --check --from=utf-8 "$decoded" >"$work/decoded.found" || true
    [ "$(wc -l <"$work/converted.found")" = "$(wc -l <"$work/decoded.found")" ] ||
        fault "$mode: --check finds otherwise in the decoded deck: $(cat "$work/decoded.found")"
done
exit $status
