#!/usr/bin/env bash
# compare-tools.sh [ROUNDS]: times whole runs of velmora-convert beside
# iconv, uconv and cat on the 64 MiB Russian corpus, and on the same text in
# UTF-8 beside itself on the Windows-1251 one, alternating the commands
# round by round, and prints medians, ratios and peak memory; and the
# default --from=auto on either beside the charset named.
# Output goes to a file on tmpfs, so the disk does not set the pace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/..
. "$here/timing.sh"
rounds=${1:-9}
"$top/scripts/ensure-packages" icu-devtools time libc-bin cmake ninja-build g++ >&2
cmake -S "$top" -B "$top/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_UI=OFF \
    -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$top/build/bench" --target velmora-convert >/dev/null
convert=$top/build/bench/cli/velmora-convert
corpus=$("$here/make-corpus.sh")
corpus_utf8=$("$here/make-corpus.sh" --utf-8)
out=/dev/shm/velmora-compare.$$
trap 'rm -f "$out" "$out.time"' EXIT

names=(cat velmora-uni iconv velmora-cif uconv velmora-utf8-uni auto-cp1251 auto-utf8)
commands=(
    "cat $corpus"
    "$convert --from=cp1251 --mode=uni $corpus"
    "iconv -f CP1251 -t UTF-8 $corpus"
    "$convert --from=cp1251 --mode=cif $corpus"
    "uconv -f windows-1251 -t US-ASCII --to-callback escape-xml-hex $corpus"
    "$convert --from=utf-8 --mode=uni $corpus_utf8"
    "$convert --mode=uni $corpus"
    "$convert --mode=uni $corpus_utf8"
)
inputs=("$corpus" "$corpus" "$corpus" "$corpus" "$corpus" "$corpus_utf8" "$corpus" "$corpus_utf8")
time_rounds "$rounds" "$out"

# MB/s of each command's own input.
table_heading 16
for i in "${!names[@]}"; do
    name=${names[$i]}
    m=$(median "${times[$name]}")
    declare "med_${name//-/_}=$m"
    table_row 16 "$name" "$m" "$(megabytes "${inputs[$i]}")" "${memory[$name]}"
done
echo "velmora --mode=uni is $(ratio "$med_iconv" "$med_velmora_uni")x as fast as iconv (target 4x)"
echo "velmora --mode=cif is $(ratio "$med_uconv" "$med_velmora_cif")x as fast as uconv (target 8x)"
echo "velmora --mode=uni from UTF-8 takes $(ratio "$med_velmora_utf8_uni" "$med_velmora_uni")x its time from Windows-1251 (target 1.25x at most)"
echo "cat, the copy floor, is $(ratio "$med_velmora_uni" "$med_cat")x as fast as velmora --mode=uni"
echo "--from=auto takes $(ratio "$med_auto_cp1251" "$med_velmora_uni")x the time of --from=cp1251 and $(ratio "$med_auto_utf8" "$med_velmora_utf8_uni")x that of --from=utf-8 (target 1.05x at most)"
