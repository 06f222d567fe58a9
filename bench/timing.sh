# Sourced by the compare scripts: whole runs of commands timed round by
# round, their medians, speeds and ratios. The caller sets `names` and
# `commands` (parallel arrays, a command's words split on spaces).

# time_rounds ROUNDS OUT [STATUS]: runs every command once a round, in
# order, its output into OUT (removed first: freeing the last output's pages
# is not the next command's cost), and adds its wall time in seconds to
# times[name]; then one more run of each, apart from the timed ones, for
# its peak memory in KiB, memory[name]. Exit status STATUS (default 0)
# counts as success too, as --check's 1 when it found something.
time_rounds() {
    local rounds=$1 out=$2 status=${3:-0} round i start end
    declare -gA times=() memory=()
    for round in $(seq "$rounds"); do
        for i in "${!names[@]}"; do
            rm -f "$out"
            start=$EPOCHREALTIME
            ${commands[$i]} > "$out" || [ $? -eq "$status" ]
            end=$EPOCHREALTIME
            times[${names[$i]}]+="$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') "
        done
        echo "round $round of $rounds done" >&2
    done
    for i in "${!names[@]}"; do
        /usr/bin/time -f '%M' -o "$out.time" ${commands[$i]} > "$out" || [ $? -eq "$status" ]
        memory[${names[$i]}]=$(tail -1 "$out.time")
    done
}

# The middle one of the space-separated numbers: median "3 1 2 " == 2.
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The file's size in MB (10^6 bytes).
megabytes() { awk -v b="$(stat -c %s "$1")" 'BEGIN {print b / 1e6}'; }

# A over B to two places, 0.00 when B is 0: ratio 3 2 == 1.50.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

# The table's heading and one command's row, the name in a column WIDTH
# wide: median seconds, MB/s of MB, peak memory in MiB from KiB.
table_heading() { printf "%-${1}s %10s %10s %12s\n" command median_s MB/s peak_MiB; }
table_row() {
    awk -v w="$1" -v n="$2" -v m="$3" -v mb="$4" -v k="$5" \
        'BEGIN {printf "%-*s %10.3f %10.0f %12.1f\n", w, n, m, (m > 0 ? mb / m : 0), k / 1024}'
}
