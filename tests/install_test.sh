#!/usr/bin/env bash
# install_test.sh BUILD_DIR: installs the build into a scratch folder and
# checks what a desktop and a shell will find there: exactly the expected
# files, a desktop entry and metainfo that their validators accept, icons of
# the size their folders name, manual pages that render without warnings
# within 80 columns and name every option the filter's --help names, and a
# bash completion that offers those options.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
status=0
fault() {
    echo "FAIL: $*" >&2
    status=1
}

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr

expected="bin/velmora
bin/velmora-convert
share/applications/velmora.desktop
share/bash-completion/completions/velmora-convert
share/icons/hicolor/128x128/apps/velmora.png
share/icons/hicolor/16x16/apps/velmora.png
share/icons/hicolor/24x24/apps/velmora.png
share/icons/hicolor/256x256/apps/velmora.png
share/icons/hicolor/32x32/apps/velmora.png
share/icons/hicolor/48x48/apps/velmora.png
share/icons/hicolor/64x64/apps/velmora.png
share/icons/hicolor/scalable/apps/velmora.svg
share/man/man1/velmora-convert.1
share/man/man1/velmora.1
share/metainfo/example.velmora.velmora.metainfo.xml"
actual=$(cd "$usr" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fault "installed files differ:
$(diff <(echo "$expected") <(echo "$actual"))"

desktop-file-validate "$usr/share/applications/velmora.desktop" || fault "desktop entry"
grep -qx 'StartupWMClass=velmora' "$usr/share/applications/velmora.desktop" || fault "StartupWMClass"
appstreamcli validate --pedantic --no-net "$usr/share/metainfo/example.velmora.velmora.metainfo.xml" >/dev/null ||
    fault "metainfo"

for png in "$usr"/share/icons/hicolor/*x*/apps/velmora.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$png")
    [ "${w}x$h" = "$size" ] || fault "$png is ${w}x$h"
done

for page in velmora velmora-convert; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$usr/share/man/man1/$page.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fault "$page.1: $warnings"
    # Text is filled to the terminal's width, but examples are not.
    width=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$usr/share/man/man1/$page.1" 2>/dev/null | wc -L)
    [ "$width" -le 80 ] || fault "$page.1 is $width columns wide at 80"
done
page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$usr/share/man/man1/velmora-convert.1" 2>/dev/null)
options=$("$usr/bin/velmora-convert" --help | grep -o -- ' -[a-zA-Z]\b\| --[a-z][a-z-]*' | sort -u)
for option in $options; do
    grep -q -- "$option\b" <<<"$page" || fault "velmora-convert.1 does not name $option"
done
# The Windows zip's read-me gives the synopsis too.
readme=$(dirname "$0")/../windows/README.txt
for option in $options; do
    [[ $option == --* ]] || continue
    grep -q -- "$option\b" "$readme" || fault "windows/README.txt does not name $option"
done

completion=$(PATH=$usr/bin:$PATH bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    complete() {
        COMP_WORDS=(velmora-convert "$@"); COMP_CWORD=$#; COMP_LINE="velmora-convert $*"
        COMP_POINT=${#COMP_LINE}; COMPREPLY=()
        _velmora_convert velmora-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        echo "${COMPREPLY[*]}"
    }
    complete --; complete --mode ""; complete --from=u; complete --decode --to=c' _ \
    "$usr/share/bash-completion/completions/velmora-convert" 2>/dev/null)
{
    read -r long
    read -r modes
    read -r charsets
    read -r outputs
} <<<"$completion"
for option in $options; do
    [[ $option == --* ]] || continue
    [[ " $long " == *" $option "* || " $long " == *" $option= "* ]] || fault "completion lacks $option: $long"
done
[ "$modes" = "nul cif uni" ] || fault "completion of --mode: $modes"
[ "$charsets" = "utf-8 utf-16 utf-16le utf-16be" ] || fault "completion of --from=u: $charsets"
[ "$outputs" = "cp1251" ] || fault "completion of --decode --to=c: $outputs"
exit $status
