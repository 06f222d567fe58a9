#!/usr/bin/env bash
# compare-output-folder.sh [ROUNDS]: times whole runs of velmora-convert -o
# into an empty folder beside the same run into a folder of 100,000 other
# files, alternating them round by round, and prints the medians and their
# ratio: what finding the file and making its temporary costs where a
# folder is large (nothing there is listed where the file system makes
# unnamed temporaries). The folders are made once, in build/bench, on the
# disk the build is on; the input is 64 KiB of Russian text.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/..
. "$here/timing.sh"
rounds=${1:-21}
"$top/scripts/ensure-packages" time mawk cmake ninja-build g++ >&2
build_convert

place=$top/build/bench/output-folders
mkdir -p "$place/empty" "$place/full"
rm -f "$place/empty/"* "$place/full/out.wml"
if [ "$(find "$place/full" -maxdepth 1 -type f | wc -l)" -ne 100000 ]; then
    echo "making 100,000 files in $place/full" >&2
    (cd "$place/full" && seq -f 'page%06g.wml' 100000 | xargs touch)
fi
input=$place/in.txt
printf 'Съешь же ещё этих мягких французских булок, да выпей чаю.\n%.0s' $(seq 600) | head -c 65536 > "$input"

out=/dev/shm/velmora-output-folder.$$
trap 'rm -f "$out" "$out.time"' EXIT
names=(empty full)
commands=(
    "$convert --from=utf-8 -o $place/empty/out.wml $input"
    "$convert --from=utf-8 -o $place/full/out.wml $input"
)
time_rounds "$rounds" "$out"

printf '%-8s %10s %12s\n' folder median_s peak_MiB
declare -A med
for name in "${names[@]}"; do
    med[$name]=$(median "${times[$name]}")
    awk -v n="$name" -v m="${med[$name]}" -v k="${memory[$name]}" \
        'BEGIN {printf "%-8s %10.4f %12.1f\n", n, m, k / 1024}'
done
echo "a run into the folder of 100,000 files takes $(ratio "${med[full]}" "${med[empty]}") of the time of one into an empty folder"
