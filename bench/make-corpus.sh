#!/usr/bin/env bash
# make-corpus.sh [--utf-8] [OUT]: writes a 64 MiB Windows-1251 file of real
# Russian prose (Debian's Russian manual pages rendered to text, without the
# indentation and justification spaces, over and over) and prints its path.
# With --utf-8 it prints the path of the same text in UTF-8 (OUT with
# -utf8 before its extension), made from the Windows-1251 file. Kept out
# of the repository; made again when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --utf-8 ]; then
    shift
    corpus=$("$here/make-corpus.sh" "$@")
    utf8=${corpus%.txt}-utf8.txt
    if [ ! "$utf8" -nt "$corpus" ]; then
        iconv -f CP1251 -t UTF-8 "$corpus" > "$utf8.part"
        mv "$utf8.part" "$utf8"
    fi
    echo "$utf8"
    exit 0
fi
out=${1:-$here/corpus/russian-64m.txt}
size=$((64 * 1024 * 1024))
if [ -f "$out" ] && [ "$(stat -c %s "$out")" -eq "$size" ]; then
    echo "$out"
    exit 0
fi
"$here/../scripts/ensure-packages" manpages-ru groff-base libc-bin >&2
mkdir -p "$(dirname "$out")"
once=$(mktemp)
trap 'rm -f "$once"' EXIT
for page in $(find /usr/share/man/ru -name '*.gz' | sort); do
    zcat "$page" | groff -k -Tutf8 -mandoc -P-cbu 2>/dev/null || true
done | sed -e 's/^ *//' -e 's/   */ /g' | cat -s | iconv -c -f UTF-8 -t CP1251 > "$once"
[ -s "$once" ] || { echo "make-corpus.sh: no Russian manual pages rendered" >&2; exit 1; }
copies=$((size / $(stat -c %s "$once") + 1))
for _ in $(seq "$copies"); do cat "$once"; done | head -c "$size" > "$out.part" || true
mv "$out.part" "$out"
echo "$out"
