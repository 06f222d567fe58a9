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
declare -A times memory
for round in $(seq "$rounds"); do
    for i in "${!names[@]}"; do
        rm -f "$out"  # freeing the last output's pages is not the next command's cost
        start=$EPOCHREALTIME
        ${commands[$i]} > "$out"
        end=$EPOCHREALTIME
        times[${names[$i]}]+="$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') "
    done
    echo "round $round of $rounds done" >&2
done
# Peak memory from one more run of each, apart from the timed ones.
for i in "${!names[@]}"; do
    /usr/bin/time -f '%M' -o "$out.time" ${commands[$i]} > "$out"
    memory[${names[$i]}]=$(cat "$out.time")
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# MB/s of each command's own input.
printf '%-16s %10s %10s %12s\n' command median_s MB/s peak_MiB
for i in "${!names[@]}"; do
    name=${names[$i]}
    m=$(median "${times[$name]}")
    declare "med_${name//-/_}=$m"
    mb=$(awk -v b="$(stat -c %s "${inputs[$i]}")" 'BEGIN {print b / 1e6}')
    awk -v n="$name" -v m="$m" -v mb="$mb" -v k="${memory[$name]}" \
        'BEGIN {printf "%-16s %10.3f %10.0f %12.1f\n", n, m, (m > 0 ? mb / m : 0), k / 1024}'
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
echo "velmora --mode=uni is $(ratio "$med_iconv" "$med_velmora_uni")x as fast as iconv (target 4x)"
echo "velmora --mode=cif is $(ratio "$med_uconv" "$med_velmora_cif")x as fast as uconv (target 8x)"
echo "velmora --mode=uni from UTF-8 takes $(ratio "$med_velmora_utf8_uni" "$med_velmora_uni")x its time from Windows-1251 (target 1.25x at most)"
echo "cat, the copy floor, is $(ratio "$med_velmora_uni" "$med_cat")x as fast as velmora --mode=uni"
echo "--from=auto takes $(ratio "$med_auto_cp1251" "$med_velmora_uni")x the time of --from=cp1251 and $(ratio "$med_auto_utf8" "$med_velmora_utf8_uni")x that of --from=utf-8 (target 1.05x at most)"
