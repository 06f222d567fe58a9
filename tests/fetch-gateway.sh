#!/bin/sh
# fetch-gateway.sh DIR: a WAP gateway's WML compiler (wml_tester, from
# Debian's kannel-extras) and the library it needs (libmariadb3), fetched
# from the archive and unpacked into DIR, not installed: DIR/root/... then
# holds them. When apt cannot fetch them, DIR/fetch.log says why and the
# tests that need them skip, saying so.
set -u
dir=$1
tester=$dir/root/usr/lib/kannel/test/wml_tester
[ -x "$tester" ] && exit 0
rm -rf "$dir/debs"
mkdir -p "$dir/debs"
cd "$dir/debs" || exit 1
fetch() { apt-get download kannel-extras libmariadb3 >"$dir/fetch.log" 2>&1; }
# A fresh machine may not have read the archive's lists yet.
if ! fetch && [ "$(id -u)" -eq 0 ]; then
    apt-get update -q >/dev/null 2>&1
    fetch
fi
for deb in *.deb; do
    [ -f "$deb" ] || break
    dpkg-deb -x "$deb" "$dir/root" >>"$dir/fetch.log" 2>&1
done
[ -x "$tester" ] || echo "apt-get could not fetch kannel-extras and libmariadb3; see $dir/fetch.log"
exit 0
