#!/bin/sh
# fetch-gateway.sh DIR: a WAP gateway's WML compiler (wml_tester, from
# Debian's kannel-extras) and every library it needs that this system lacks,
# fetched from the archive and unpacked into DIR, not installed: DIR/root/...
# then holds them, and DIR/wml_tester runs the compiler with them. The
# libraries are the dependencies of kannel-extras, followed to the end, less
# what is installed; the gateway's daemons (kannel) and perl, for its
# scripts, are left out, as the compiler needs neither. DIR/fetch.log says
# what was fetched, and why apt could not fetch it or which library the
# compiler still lacks; a test that finds no compiler skips, saying so.
set -u
dir=$1
tester=$dir/root/usr/lib/kannel/test/wml_tester
[ -x "$dir/wml_tester" ] && exit 0
rm -rf "$dir/debs" "$dir/root"
mkdir -p "$dir/debs"
cd "$dir/debs" || exit 1
log=$dir/fetch.log
: >"$log"

installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }
# The packages to fetch: kannel-extras and the missing part of what its
# libraries depend on, each once (apt-cache names each package of the
# closure on a line of its own; a virtual one in <>).
packages() {
    direct=$(apt-cache depends kannel-extras | sed -n 's/^ *|\?Depends: \([^< ]*\)$/\1/p' |
        grep -v -x -e kannel -e perl) || return 1
    closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances $direct | grep -v -e '^ ' -e '^<' | sort -u) ||
        return 1
    echo kannel-extras
    for package in $closure; do installed "$package" || echo "$package"; done
}
fetch() {
    list=$(packages 2>>"$log") || return 1
    echo "fetching:" $list >>"$log"
    apt-get download $list >>"$log" 2>&1
}
# A fresh machine may not have read the archive's lists yet.
if ! fetch && [ "$(id -u)" -eq 0 ]; then
    apt-get update -q >>"$log" 2>&1
    fetch
fi
for deb in *.deb; do
    [ -f "$deb" ] || break
    dpkg-deb -x "$deb" "$dir/root" >>"$log" 2>&1
done
if [ ! -x "$tester" ]; then
    echo "apt-get could not fetch kannel-extras and the libraries it needs; see $log"
    exit 0
fi

# Every folder of the unpacked libraries, for the loader.
path=$(find "$dir/root" -name 'lib*.so*' -printf '%h\n' | sort -u | paste -s -d:)
missing=$(LD_LIBRARY_PATH=$path ldd "$tester" 2>&1 | grep 'not found')
if [ -n "$missing" ]; then
    # The compiler is kept, so that the tests fail saying what it lacks.
    echo "wml_tester still lacks, after the fetch:" >>"$log"
    echo "$missing" >>"$log"
    echo "wml_tester still lacks libraries; see $log"
fi
cat >"$dir/wml_tester" <<EOF
#!/bin/sh
LD_LIBRARY_PATH='$path'\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH} exec '$tester' "\$@"
EOF
chmod +x "$dir/wml_tester"
exit 0
