#!/usr/bin/env bash
# compare-charsets.sh [ROUNDS] [BEFORE]: times whole runs of velmora-convert
# from each charset it reads beside the same text in Windows-1251, the
# charset named and told by --from=auto, alternating the commands round by
# round, and prints medians and each one's time over Windows-1251's. With
# BEFORE (another build of velmora-convert) it also times the runs from
# Windows-1251, UTF-8, UTF-16, KOI8-R and Mac Cyrillic with it, beside this
# build's, in the same rounds.
# The text in each charset is made from the 64 MiB corpus with iconv (what
# a charset lacks dropped) on tmpfs, and removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/..
. "$here/timing.sh"
rounds=${1:-7}
before=${2:-}
"$top/scripts/ensure-packages" time libc-bin cmake ninja-build g++ >&2
build_convert
corpus=$("$here/make-corpus.sh")
work=$(mktemp -d /dev/shm/velmora-charsets.XXXXXX)
out=$work/out
trap 'rm -rf "$work"' EXIT

text() {  # text CHARSET: the corpus in CHARSET, as iconv writes it
    local file=$work/$1.txt
    [ -f "$file" ] || iconv -c -f CP1251 -t "$1" "$corpus" > "$file" || true
    echo "$file"
}

names=(cp1251 utf-8 auto-cp1251 auto-utf-8)
commands=("$convert --from=cp1251 --mode=uni $corpus"
    "$convert --from=utf-8 --mode=uni $(text UTF-8)"
    "$convert --mode=uni $corpus"
    "$convert --mode=uni $(text UTF-8)")
inputs=("$corpus" "$(text UTF-8)" "$corpus" "$(text UTF-8)")
for charset in KOI8-R KOI8-U CP866 ISO-8859-5 MAC-CYRILLIC UTF-16 UTF-16LE UTF-16BE; do
    lower=${charset,,}
    names+=("$lower")
    commands+=("$convert --from=$lower --mode=uni $(text "$charset")")
    inputs+=("$(text "$charset")")
done
# iconv's UTF-16 starts with a byte-order mark, which --from=auto reads.
for charset in KOI8-R CP866 UTF-16; do
    names+=("auto-${charset,,}")
    commands+=("$convert --mode=uni $(text "$charset")")
    inputs+=("$(text "$charset")")
done
names+=(cp1251-nul koi8-r-nul)
commands+=("$convert --from=cp1251 --mode=nul $corpus" "$convert --from=koi8-r --mode=nul $(text KOI8-R)")
inputs+=("$corpus" "$(text KOI8-R)")
if [ -n "$before" ]; then
    names+=(before-cp1251 before-utf-8 before-auto-cp1251 before-auto-utf-8 before-utf-16le
        before-utf-16be before-koi8-r before-mac-cyrillic)
    commands+=("$before --from=cp1251 --mode=uni $corpus"
        "$before --from=utf-8 --mode=uni $(text UTF-8)"
        "$before --mode=uni $corpus"
        "$before --mode=uni $(text UTF-8)"
        "$before --from=utf-16le --mode=uni $(text UTF-16LE)"
        "$before --from=utf-16be --mode=uni $(text UTF-16BE)"
        "$before --from=koi8-r --mode=uni $(text KOI8-R)"
        "$before --from=mac-cyrillic --mode=uni $(text MAC-CYRILLIC)")
    inputs+=("$corpus" "$(text UTF-8)" "$corpus" "$(text UTF-8)" "$(text UTF-16LE)"
        "$(text UTF-16BE)" "$(text KOI8-R)" "$(text MAC-CYRILLIC)")
fi
time_rounds "$rounds" "$out"

table_heading 20
for i in "${!names[@]}"; do
    name=${names[$i]}
    m=$(median "${times[$name]}")
    declare "med_${name//-/_}=$m"
    table_row 20 "$name" "$m" "$(megabytes "${inputs[$i]}")" "${memory[$name]}"
done
for name in utf-8 auto-cp1251 koi8-r koi8-u cp866 iso-8859-5 mac-cyrillic utf-16 utf-16le utf-16be \
    auto-koi8-r auto-cp866 auto-utf-16; do
    var=med_${name//-/_}
    echo "$name takes $(ratio "${!var}" "$med_cp1251")x the time of Windows-1251 (the same text)"
done
echo "koi8-r in nul takes $(ratio "$med_koi8_r_nul" "$med_cp1251_nul")x the time of Windows-1251 in nul"
if [ -n "$before" ]; then
    for name in cp1251 utf-8 auto-cp1251 auto-utf-8 utf-16le utf-16be koi8-r mac-cyrillic; do
        now=med_${name//-/_}
        then=med_before_${name//-/_}
        echo "$name: this build takes $(ratio "${!now}" "${!then}")x the time of BEFORE"
    done
fi
